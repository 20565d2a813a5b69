\ 100x100 integer matrix multiply C = A B, reps times; prints the sum of
\ every C entry, kept to 31 bits.
: reps 30 ;
100 constant n
n n * cells allocate throw constant ma
n n * cells allocate throw constant mb
n n * cells allocate throw constant mc
: lcg ( x -- x' )  1103515245 * 12345 + $7fffffff and ;
: fill-mat ( x a -- x' )  n n * 0 do swap lcg tuck 65536 / 100 mod over i cells + ! loop drop ;
\ The dot product of the row at pa with the column at pb.
: dot ( pa pb -- s )
  0 swap rot n cells over + swap do  dup @ i @ * rot + swap  [ n cells ] literal +  [ 1 cells ] literal +loop drop ;
: matmul
  n 0 do  n 0 do
    ma j n * cells +  mb i cells +  dot  mc j n * cells + i cells + !
  loop loop ;
: msum ( h -- h' )  n n * 0 do mc i cells + @ + $7fffffff and loop ;
: main  12345 ma fill-mat mb fill-mat drop  0  reps 0 do matmul msum loop  . ;
main
