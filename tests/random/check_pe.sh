#!/bin/sh
# varistep.dll is a PE32 i386 DLL with no imports, no start-up code (entry
# point 0) and exactly the seven exports, by their plain names.
objdump=$1
lib=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

headers=$("$objdump" -p "$lib") || exit 1
echo "$headers" | grep -q 'file format pei-i386' || fail "not PE32 i386"
echo "$headers" | grep -q 'DLL$' || fail "not a DLL"
echo "$headers" | grep -Eq '^AddressOfEntryPoint[[:space:]]+0+$' || fail "has an entry point"
imports=$(echo "$headers" | grep 'DLL Name:')
[ -z "$imports" ] || fail "imports from: $imports"

exports=$(echo "$headers" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
expected=$(printf '%s\n' TBRandom TIRandom TRandom TRandom2 TRandom3 TRandomInit \
    TRandomInitByArray | sort)
[ "$exports" = "$expected" ] || fail "exports are:
$exports"

[ $status = 0 ] && echo "ok: $lib"
exit $status
