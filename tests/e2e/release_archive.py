#!/usr/bin/python3
"""The release archive for Windows: CPack makes Quillo-<version>-win32.zip
and SHA256SUMS beside it; the archive holds the program folder Quillo/ as
./run.sh assembles it (the program, the data files, the help pages, an
empty downloads folder); unpacked into a fresh folder, the program starts
from there under Wine, loads its gateway list and shows the build's
version, and ends at the stop signal.

Usage: release_archive.py BUILD_DIR SOURCE_DIR VERSION"""
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD, SOURCE, VERSION = (os.path.abspath(sys.argv.pop(1)), os.path.abspath(sys.argv.pop(1)), sys.argv.pop(1))
os.environ["QUILLO_EXE"] = os.path.join(BUILD, "Quillo.exe")
from quillo import ProgramFolder, wait_for, write_settings  # noqa: E402

ARCHIVE = f"Quillo-{VERSION}-win32.zip"
PACKAGES = os.path.join(BUILD, "package")


def shipped_files():
    """The files of the program folder, by their names in the archive."""
    names = {"Quillo/Quillo.exe"}
    names |= {f"Quillo/{n}" for n in os.listdir(os.path.join(SOURCE, "data"))
              if not n.startswith(".") and os.path.isfile(os.path.join(SOURCE, "data", n))}
    names |= {f"Quillo/help/{n}" for n in os.listdir(os.path.join(SOURCE, "help"))}
    return names


class ReleaseArchive(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The program, then the archive of what it installs (the package
        # target would build the tests too).
        for step, cwd in ((["cmake", "--build", BUILD, "--target", "Quillo"], SOURCE),
                          (["cpack", "--config", "CPackConfig.cmake"], BUILD)):
            done = subprocess.run(step, cwd=cwd, capture_output=True, text=True)
            if done.returncode != 0:
                raise AssertionError(f"{' '.join(step)} failed:\n{done.stdout}{done.stderr}")

    def test_the_archive_holds_the_program_folder_and_its_sum(self):
        with zipfile.ZipFile(os.path.join(PACKAGES, ARCHIVE)) as archive:
            names = archive.namelist()
        self.assertEqual({n for n in names if not n.endswith("/")}, shipped_files())
        self.assertIn("Quillo/downloads/", names, "an empty downloads folder")
        with open(os.path.join(PACKAGES, "SHA256SUMS")) as f:
            self.assertRegex(f.read(), rf"\A[0-9a-f]{{64}}  {ARCHIVE}\n\Z")
        done = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=PACKAGES, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_unpacked_program_starts_and_shows_its_version(self):
        unpacked = tempfile.mkdtemp(prefix="quillo-unpacked-")
        with zipfile.ZipFile(os.path.join(PACKAGES, ARCHIVE)) as archive:
            archive.extractall(unpacked)
        folder = ProgramFolder.unpacked(os.path.join(unpacked, "Quillo"))
        self.addCleanup(os.rmdir, unpacked)
        self.addCleanup(folder.cleanup)
        write_settings()
        self.addCleanup(write_settings, None)
        p = folder.start("/s", "/i")
        self.assertTrue(wait_for(lambda: "Log trimmed" in folder.log_messages(), 90), folder.log_messages())
        messages = folder.log_messages()
        self.assertRegex(messages[2], rf"^Quillo, .*Version: {VERSION.replace('.', '[.]')}[.]0$")
        self.assertIn("Loaded Server File", messages)
        self.assertTrue(folder.stop(p, timeout=60), "the stop signal ends the program")


if __name__ == "__main__":
    unittest.main()
