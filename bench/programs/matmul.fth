// 100x100 integer matrix multiply C = A B, reps times; prints the sum of
// every C entry, kept to 31 bits.
: reps 30 ;
create ma 40000 allot  create mb 40000 allot  create mc 40000 allot
: lcg ( x-x )  1103515245 * 12345 + $7fffffff and ;
: fill-mat ( xa-x )  a! 10000 for lcg dup 65536 / 100 mod !+ loop ;
// The dot product of the row at pa (through a) with the column at pb.
: dot ( pa pb -- s )  swap a! 0 swap 100 for dup @ @+ * u+ 400 + loop drop ;
// One row of C: the cell of C for (pa, pb) lies at pa + pb + (mc - ma - mb).
: mrow ( pa -- pa )
  mb 100 for
    2dup + mc + ma - + mb - + push  2dup dot pop !  4 +
  loop drop ;
: matmul  ma 100 for mrow 400 + loop drop ;
: msum ( h-h )  mc a! 10000 for @+ + $7fffffff and loop ;
: main  12345 ma fill-mat mb fill-mat drop
  0 reps for matmul msum loop . ;
main
