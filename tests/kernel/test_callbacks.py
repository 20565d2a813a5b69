"""c_invoke entered again from a callback: libc's qsort calls a comparison
word that itself calls libc through c_invoke. Uses the whole bootstrap."""
import unittest

from harness import LIBC, ConsoleCase

# A cdecl callback thunk laid by hand: keep EBX ESI EBP EDI, give the word a
# data stack of its own, push the two arguments, call the word, return its
# result in EAX.
SETUP = f"""\
" {LIBC} from
: qsort() [ " qsort 4 cimport ] drop ;
: abs() [ " abs 1 cimport ] ;
create cbstack 256 allot
: cmp ( ab-n ) @ swap @ swap - + -5 abs() drop ;
create thunk $57565553 , $be 1, cbstack 256 + , $1424448b , $fc4689 3, $fc768d 3, $1824448b , $e8 1, ' cmp here 4 + - + , $5b5d5e5f , $c3 1,
create arr 5 , 3 , 9 , -1 , 7 , 2 ,
"""


class Reentry(ConsoleCase):
    def test_qsort_with_a_forth_comparison(self):
        out = self.session(SETUP + "11 sp@ arr 6 4 thunk qsort() sp@ - + . . depth .\n"
                                   "arr 6 dump\n")
        prompts = SETUP.count("\n")
        # The machine stack is as it was (0), the item under the arguments
        # stays (11), and the array is sorted.
        self.assertEqual(out[prompts:], ">0 11 0 >-1 2 3 5 7 9 >")


if __name__ == "__main__":
    unittest.main()
