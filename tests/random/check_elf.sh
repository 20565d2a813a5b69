#!/bin/sh
# libvaristep.so is an i386 ELF library with no imports, no start-up code,
# no text relocations and exactly the seven exports.
lib=$1
status=0
fail() { echo "FAIL: $*"; status=1; }

header=$(readelf -h "$lib") || exit 1
echo "$header" | grep -q 'Class: *ELF32' || fail "not ELF32"
echo "$header" | grep -q 'Machine: *Intel 80386' || fail "not i386"

dynamic=$(readelf -d "$lib")
for tag in NEEDED TEXTREL INIT FINI INIT_ARRAY FINI_ARRAY PREINIT_ARRAY; do
    echo "$dynamic" | grep -q "($tag)" && fail "dynamic section has $tag"
done

exports=$(nm -D --defined-only "$lib" | awk '{ print $2, $3 }' | sort)
expected=$(printf '%s\n' "T TBRandom" "T TIRandom" "T TRandom" "T TRandom2" \
    "T TRandom3" "T TRandomInit" "T TRandomInitByArray" | sort)
[ "$exports" = "$expected" ] || fail "exports are:
$exports"

undefined=$(nm -D --undefined-only "$lib")
[ -z "$undefined" ] || fail "undefined symbols: $undefined"

[ $status = 0 ] && echo "ok: $lib"
exit $status
