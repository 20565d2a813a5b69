// Base imports, random numbers, files and compression
//
// A binding names the export and its count of arguments; import when the
// function removes them, cimport when the caller does; a drop after ]
// discards the result. A file is opened, used whole and closed inside one
// word. A .z file is a 32-bit little-endian count C, then C bytes of zlib
// stream.

" zlib1.dll from
: compress2() ( dLsnl- )  [ " compress2 5 cimport ] drop ;
: uncompress() ( dLsn-n )  [ " uncompress 4 cimport ] ;
" varistep.dll from
: rndinit() ( n- )  [ " TRandomInit 1 import ] drop ;
: tbrnd() ( -n )  [ " TBRandom 0 import ] ;
" kernel32.dll from
: sleep ( n-, waits n milliseconds )  [ " Sleep 1 import ] drop ;
: GetLocalTime() ( a- )  [ " GetLocalTime 1 import ] drop ;
: GlobalAlloc() ( fn-a )  [ " GlobalAlloc 2 import ] ;
: GlobalFree() ( a- )  [ " GlobalFree 1 import ] drop ;
: CreateFile() ( zasxdfh-h )  [ " CreateFileA 7 import ] ;
: ReadFile() ( hacax-f )  [ " ReadFile 5 import ] ;
: WriteFile() ( hacax- )  [ " WriteFile 5 import ] drop ;
: CloseHandle() ( h- )  [ " CloseHandle 1 import ] drop ;
: GetFileSize() ( ha-n )  [ " GetFileSize 2 import ] ;
: SetFilePointer() ( hnam- )  [ " SetFilePointer 4 import ] drop ;
: SetEndOfFile() ( h- )  [ " SetEndOfFile 1 import ] drop ;

// The seed: the second plus 65536 times the millisecond of the local time.
create t  32 allot    ( the local-time record, filled by GetLocalTime )
t GetLocalTime() t 3 cells + @ rndinit()

// From 0 towards n, n excluded, with the sign of n; 0 for 0.
: rnd ( n-n )  zero ;; then dup abs tbrnd() swap mod abs swap negative drop - ;; then drop ;

variable temp    ( the byte count that ReadFile and WriteFile report )
: malloc ( n-a, a new block of n bytes, which free gives back )  0 swap GlobalAlloc() ;
// GlobalFree gives back 0, or the block itself when it refuses an address
// that malloc never handed out (or one already freed).
: free ( a-, gives back a block that malloc handed out )  [ " GlobalFree 1 import ] -zero (") free: not a block from malloc) (say) then drop ;

// The name in zpad, for the messages about the file being opened.
: (zname) ( -an )  zpad -1 begin 1 + 2dup + c@ 0 = until ;
: (named) ( an-, a message line: the string, then the name in zpad )  htype (zname) (say) ;
// The named file with access m and disposition d, unshared; -1 when it
// cannot be opened.
: (open) ( anmd-h )  push push z$ pop 0 0 pop 0 0 CreateFile() ;
// Opens or creates the named file; -1 0 when it cannot be opened.
: file ( an-hn )  $c0000000 4 (open) dup 1 + zero
   drop (") cannot open ) (named) 0 ;; then drop dup 0 GetFileSize() ;
: close ( h-, closes the file )  CloseHandle() ;
// A file that may not be written (read-only, or on a read-only mount) is
// opened for reading only: -1 when neither way opens it.
: (reading) ( an-h, the named file opened as file does, or for reading only )
   2dup $c0000000 4 (open) dup 1 + if nip nip ;; then drop $80000000 3 (open) ;
variable (high)    ( the high half of a file's size )
// The whole file in a new block that the caller frees, and the count
// read; 0 0 when the file cannot be opened, holds 4 GiB or more, or the
// block cannot be allocated.
: read ( an-an )  (reading) dup 1 + zero drop (") cannot open ) (named) 0 0 ;; then drop
   0 (high) ! dup (high) GetFileSize() (high) @ if drop close (") too large to read ) (named) 0 0 ;; then
   dup malloc zero drop drop close (") not enough memory to read ) (named) 0 0 ;; then
   swap 2dup push push rot dup push -rot temp 0 ReadFile() drop pop close pop pop drop temp @ ;
// The file holds exactly the c bytes at a afterwards; a write that moves
// fewer (a full disk, a file size limit) says so.
: write ( acan- )  file drop dup 1 + zero 2drop 2drop ;; then drop
   over push  dup 0 0 0 SetFilePointer() dup push -rot 0 temp ! temp 0 WriteFile() r SetEndOfFile() pop close
   pop temp @ = if ;; then (") cannot write all of ) (named) ;
// Evaluates the whole file named next, first line included.
: fload ( - )  32 parse read over push eval pop free ;

// The compression block: 2049 x 1024 = 2098176 bytes, a 4-byte count and
// then up to 2098172 bytes of stream.
variable L    ( zlib's length cell: in, the room at the destination; out, the length made )
: buffer ( -a, the compression block )  [ 2049 1024 * malloc ] literal ;
: memory ( scd-dLsc, uncompress's arguments with the room of the block in L )  [ 2049 1024 * ] literal L ! -rot L -rot ;
// A stream that fills the block to its last byte is taken as cut short:
// zlib stops there when the stream does not fit, and the binding drops
// compress2's status. The file is then left as it was.
: compress ( acan-, writes the c bytes at a, compressed, to the .z file named by the string )  buffer zero drop 2drop 2drop (") no compression buffer) (say) ;; then drop
   push push [ 2049 1024 * -4 + ] literal L ! buffer 4 + -rot L -rot 9 compress2()
   L @ [ 2049 1024 * -4 + ] literal less buffer ! buffer dup @ 4 + pop pop write ;; then
   drop (") cannot compress into ) htype pop pop htype (") : the stream does not fit) (say) ;
// zlib writes at most 2098176 bytes at d; the length is what it wrote.
: uncompress ( sd-dn, expands the .z data at s to d; n is its length )  swap dup 4 + swap @ rot dup push memory uncompress()
   -zero (") uncompress: the data is damaged or expands past 2098176 bytes) (say) then
   drop pop L @ ;
// Whether the block of n bytes holds the whole stream its header counts.
: (whole) ( an-af )  4 less drop 0 ;; then over @ negative 2drop 0 ;; then
   - + -4 + negative drop 0 ;; then drop -1 ;
: inflate ( and-, expands the .z file named by the string to d, the n bytes at most )  push 2dup read (whole)
   -zero drop dup r uncompress 2drop free 2drop pop drop ;; then drop
   -zero free (") no whole compressed stream in ) htype (say) pop drop ;; then
   drop 2drop pop drop ;
: m~  m: drop ;               ( -, compiles a drop, AD, into the definition )
