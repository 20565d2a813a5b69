// Outline files and the start-up script
//
// An outline's first line is its header and is skipped; a heading line
// H="( title )" is a comment; every other line is source.

: H="(  m: // ;         ( -, a heading line of an outline: a comment )
// Steps to the first line feed, or to the end of the text.
: (lf) ( an-an )  begin 0 less= ;; then over c@ 10 xor 0; -1 + swap 1 + swap again ;
// The text after the first line feed, searched from the second byte;
// the end of the text when there is none.
: header- ( an-an )  swap 1 + swap -1 + (lf) 0 less= + 0 ;; then -1 + swap 1 + swap ;
: outline  32 parse read over push header- eval pop free ;
                        ( -, evaluates the outline file named next, its first line skipped )

macro
// From here on a message is copied into the string pool: one compiled from
// a file must outlive the file's text, which is freed after it is evaluated.
: (")  41 parse $compile ;   ( -an, the message, a copy in the pool: lays two literals )
forth
