"""The editor's input: key and button slots, the event table and its
binding words, the dispatch of respond, listen's snapshot, and the edited
string; at the console and with real keys and buttons under Xvfb."""
import time
import unittest

from display import Display
from support import BYTES, OUTLINE, Editor
from window import Session

# The outline up to the Input String: the Display and Edit sections after it
# define a chars and a back of their own, which shadow these at the console.
INPUT_OUTLINE = OUTLINE[:OUTLINE.index(b'H="( Display )"')]


def numbers(reply):
    return [int(n) for n in reply.split()]


# Handlers that print what they handle: the kind, then key.
LOGGERS = ": H 'h emit key . ; : P 'p emit key . ; : R 'r emit key . ; variable ran"


class Console(Editor):

    def session(self, lines, outline=INPUT_OUTLINE, **kw):
        return super().session(lines, outline=outline, **kw)

    def test_slots_and_scancodes(self):
        out = self.replies([
            "LB . RB . MB . ESC . SPACE . ENTER . TAB . BKSP . F1 . LEFT . RIGHT . UP . "
            "DOWN . HOME . END . DEL . INS . PGUP . PGDN .",
            "'a ^ . 'z ^ . '1 ^ . '9 ^ . '0 ^ . 'A ^ . 1 F . 12 F .",
            "30 auto . 30 prs . 30 rel . 30 dpr . LB prs . LB rel . LB dpr .",
        ])
        self.assertEqual(numbers(out[0]), [509, 510, 511, 59, 75, 67, 64, 63, 47, 82, 83, 84,
                                           85, 78, 79, 77, 76, 80, 81])
        self.assertEqual(numbers(out[1]), [1, 26, 28, 36, 48, 44, 47, 58])
        self.assertEqual(numbers(out[2]), [30, 542, 1054, 1566, 1021, 1533, 2045])

    def test_do_binds_without_running(self):
        out = self.replies([
            LOGGERS + " : hit 1 ran +! ;",
            ": bind  1536 2 do hit  7 does hit nop ; bind ran @ .",
            "1536 event @ ' hit - + . 1537 event @ ' hit - + . 7 event @ ' hit - + . "
            "1538 event @ ' nothing - + . 8 event @ ' nothing - + .",
            # A count of 0 or less binds nothing and still skips the handler.
            ": none  100 0 do hit  200 -1 do hit nop ; none ran @ . 100 event @ ' nothing - + .",
            # A jump is followed as a call is.
            ": j  hit ; ' j 700 register 700 event @ ' hit - + .",
        ])
        self.assertEqual(out[1:], ["0 ", "0 0 0 0 0 ", "0 0 ", "0 "])

    def test_trigger_sets_key(self):
        out = self.replies([
            LOGGERS + " : bind  LB prs does P  LB rel does R  LB dpr does H nop ; bind",
            "1021 trigger 1533 trigger 2045 trigger",
            "0 trigger 5 .",                         # bound to nothing by keymap
        ])
        self.assertEqual(out[1:], ["p253 r253 h253 ", "5 "])

    def test_respond_runs_held_then_pressed_then_released_from_slot_511_down(self):
        out = self.replies([
            LOGGERS + " : bind  30 dpr 2 do H  30 prs 2 do P  30 rel 2 do R nop ; bind",
            # Slots 30 and 31 down now and up before; then 30 down at both; then up.
            "1 states 30 + c! 1 states 31 + c! respond",
            "states 512 over 512 + cmove 0 states 31 + c! respond",
            "states 512 over 512 + cmove 0 states 30 + c! respond",
            "states 512 over 512 + cmove respond 5 .",
        ])
        self.assertEqual(out[1:], ["h31 h30 p31 p30 ", "h30 r31 ", "r30 ", "5 "])

    def test_the_edited_string(self):
        out = self.replies([
            "create buf 256 allot buf $edit",
            "65 char 66 char 67 char buf count type back buf count type",
            ": many  300 for 'x char loop ; many buf c@ .",
            "back buf c@ .",
            # back on an empty string, and a pointer of 0, change nothing.
            "0 buf c! back buf c@ . 0 pointer ! 65 char back buf $edit 5 .",
        ])
        self.assertEqual(out[1:], ["ABCAB", "255 ", "254 ", "0 5 "])

    def test_edit_binds_the_typing_keys(self):
        out = self.replies([
            "create buf 256 allot buf $edit",
            ": chars? ( e-f ) event @ [ ' chars ] literal = ;"
            " : bound ( en- ) for dup chars? . 1 + loop drop ;",
            "1 45 bound 46 chars? . 59 chars? .",
            "60 6 bound 66 chars? . 67 chars? .",
            "68 9 bound 77 chars? . 104 chars? . 105 chars? . 106 chars? .",
            "63 event @ ' back - + .",
        ])
        self.assertEqual(numbers(out[2]), [-1] * 45 + [0, 0])
        self.assertEqual(numbers(out[3]), [-1] * 3 + [0] + [-1] * 2 + [0, 0])   # 63 is back
        self.assertEqual(numbers(out[4]), [-1] * 9 + [0, 0, -1, 0])
        self.assertEqual(out[5], "0 ")


# Each case of Keys.test_no_try_is_lost: one try, sent with no hold; the
# slot whose typed, pressed and released events it gives; the modifier word
# the typed event must see (None: no typed event); and whether it does.
TRIES = 50
CASES = [
    (["key", "c"], 3, "SHIFT?", False),
    (["key", "ctrl+3"], 30, "CTRL?", True),
    (["key", "ctrl+y"], 25, "CTRL?", True),
    (["key", "ctrl+g"], 7, "CTRL?", True),
    (["key", "shift+BackSpace"], 63, "SHIFT?", True),
    (["click", 1], 509, None, None),
    (["click", 3], 510, None, None),
]


class Keys(unittest.TestCase):
    """Real keys and buttons, sent with xdotool into the window."""

    TITLE = "quorvadine input test"

    def setUp(self):
        self.d = Display.for_test(self, 800, 600)
        self.s = Session(self, self.d)
        self.s(BYTES)
        self.s(f'" {self.TITLE.replace(" ", "_")} titlebar 320 240 window')
        self.d.focus(self.TITLE.replace(" ", "_"))
        self.s(": cycle  listen respond ; : cycles ( n- ) for cycle 20 sleep loop ;")
        self.s("4 cycles")   # whatever was down at the start is seen and let go

    def settle(self):
        time.sleep(0.25)   # Allegro's own thread takes the X events in

    def test_a_held_key_and_its_events(self):
        s = self.s
        s(LOGGERS + " : bind  3 dpr does H  3 prs does P  3 rel does R nop ; bind")
        self.d.xdotool("keydown", "c")
        self.settle()
        held = [s("cycle"), s("cycle"), s("cycle")]
        self.d.xdotool("keyup", "c")
        self.settle()
        self.assertEqual(held, ["h3 p3 ", "h3 ", "h3 "])
        self.assertEqual([s("cycle"), s("cycle")], ["r3 ", ""])

    def test_mouse_buttons(self):
        s = self.s
        s(LOGGERS + " : bind  LB prs does P  LB rel does R  RB prs does P nop ; bind")
        self.d.xdotool("mousemove", "--sync", 100, 100, "mousedown", 1)
        self.settle()
        down = s("cycle")
        self.d.xdotool("mouseup", 1, "mousedown", 3)
        self.settle()
        up = s("cycle")
        self.d.xdotool("mouseup", 3)
        self.settle()
        s("cycle")
        self.assertEqual((down, up), ("p253 ", "p254 r253 "))
        # listen keeps the position and the movement since the last one
        # (2@ leaves x, then y on top).
        by, bx = numbers(s("mouse 2@ . ."))
        self.d.xdotool("mousemove", "--sync", 130, 90)
        self.settle()
        self.assertEqual(numbers(s("cycle mouse 2@ . . mickey 2@ . .")),
                         [90, 130, 90 - by, 130 - bx])
        self.assertEqual(numbers(s("cycle mickey 2@ . .")), [0, 0])

    def test_no_try_is_lost(self):
        # Tries sent faster than the cycles run: the counts, not the time,
        # say when all have come (the cycles stop once every release has
        # been seen, or after 10000 of them at worst), and ten more cycles
        # show that nothing comes twice.
        s = self.s
        s("variable with variable without variable downs variable ups")
        s(": P  1 downs +! ; : R  1 ups +! ;"
          f" : spin  10000 for cycle 2 sleep ups @ {TRIES} = if pop drop 10 cycles ;; then loop ;")
        self.d.xdotool("mousemove", "--sync", 100, 100)
        for args, slot, modifier, held in CASES:
            with self.subTest(args=args):
                s("keymap 0 with ! 0 without ! 0 downs ! 0 ups !")
                if modifier:
                    s(f": T  {modifier} if 1 with +! ;; then 1 without +! ;"
                      f" : bind  {slot} auto does T nop ; bind")
                s(f": bind  {slot} prs does P  {slot} rel does R nop ; bind")
                for _ in range(TRIES):
                    self.d.xdotool(*args)
                typed = [TRIES, 0] if held else [0, TRIES] if modifier else [0, 0]
                self.assertEqual(numbers(s("spin with @ . without @ . downs @ . ups @ .", timeout=300)),
                                 typed + [TRIES, TRIES])

    def wait_for(self, line, reply, timeout=10):
        """Sends the line until it gives the reply."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.s(line)
            if got == reply or time.monotonic() > deadline:
                self.assertEqual(got, reply)
                return
            time.sleep(0.05)

    def test_afresh_drops_what_waits_and_keeps_what_is_held(self):
        s = self.s
        s(LOGGERS + " : bind  3 dpr does H  3 prs does P  3 rel does R  1 auto does P"
          "  LB prs does P nop ; bind")
        # Typed and clicked while nothing listens, and c held down.
        self.d.xdotool("mousemove", "--sync", 100, 100)
        self.d.xdotool("key", "a", "click", 1, "keydown", "c")
        self.wait_for("keypressed() 0 = not . key() 3 + c@ 0 = not . LB (edges) + c@ .",
                      "-1 -1 2 ")
        # Neither is handled; c is held, not pressed, and then let go.
        self.assertEqual(s("(afresh) cycle"), "h3 ")
        self.assertEqual(s("cycle"), "h3 ")
        self.d.xdotool("keyup", "c")
        self.wait_for("key() 3 + c@ .", "0 ")
        self.assertEqual([s("cycle"), s("cycle")], ["r3 ", ""])

    def test_typed_keys_and_the_edited_string(self):
        s = self.s
        s("variable seen  : typed  key 256 * inkey + seen ! ;")
        s(": bind  3 auto does typed nop ; bind")
        self.d.type("c")
        self.settle()
        self.assertEqual(numbers(s("cycle seen @ . inkey .")), [3 * 256 + 99, 99])
        self.assertEqual(numbers(s("cycle inkey .")), [0])   # nothing typed since
        s("create buf 256 allot buf $edit")
        self.d.type("ab1")
        self.settle()
        self.assertEqual(s("2 cycles buf count type"), "ab1")
        self.d.key("BackSpace")
        self.settle()
        self.assertEqual(s("2 cycles buf count type"), "ab")
        # back sees the Shift held when Backspace went down, let go since.
        self.d.xdotool("key", "shift+BackSpace")
        self.settle()
        self.assertEqual(s("2 cycles buf c@ ."), "0 ")


if __name__ == "__main__":
    unittest.main()
