"""The zip that people on Windows unpack: one folder, named after the
system, holding the files of build-win/run/ that the build puts there, so that
unpacking it into Downloads (or anywhere) spills nothing beside the folder.
$QUORVADINE_ZIP names the zip, $QUORVADINE_RUN the run folder."""
import os
import unittest
import zipfile

ZIP = os.environ.get("QUORVADINE_ZIP", "")
RUN = os.environ.get("QUORVADINE_RUN", "")
FOLDER = "quorvadine/"
# Every file the system needs to start, and nothing else.
NEEDED = ["quorvadine.exe", "varistep.dll", "zlib1.dll", "alleg42.dll", "libcapstone.dll",
          "tessmir_03.otl", "ascii.gly", "template", "tools.fth"]


class Package(unittest.TestCase):

    def test_the_zip_holds_one_folder_with_the_run_folder_in_it(self):
        with zipfile.ZipFile(ZIP) as z:
            names = z.namelist()
            outside = [n for n in names if not n.startswith(FOLDER)]
            self.assertEqual(outside, [], "members outside the folder")
            files = {n[len(FOLDER):]: z.read(n) for n in names if not n.endswith("/")}
        self.assertTrue(all("/" not in n for n in files), sorted(files))
        # What the build put there: a session started in the run folder
        # writes tessmir.z, a recovery image, an image of one's own.
        self.assertEqual(sorted(files), sorted(NEEDED))
        for name in NEEDED:
            with self.subTest(name=name), open(os.path.join(RUN, name), "rb") as f:
                self.assertEqual(files[name], f.read())

    def test_the_run_folder_holds_what_the_system_needs(self):
        for name in NEEDED:
            with self.subTest(name=name):
                self.assertTrue(os.path.isfile(os.path.join(RUN, name)))


if __name__ == "__main__":
    unittest.main()
