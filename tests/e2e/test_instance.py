"""Only one copy runs: a second start hands over to the first and ends."""
import unittest

from quillo import ProgramFolder, wait_for, write_settings

class SingleInstance(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.addCleanup(self.folder.cleanup)
        write_settings()
        self.addCleanup(write_settings, None)
        self.first = self.folder.start("/i")
        self.assertTrue(wait_for(lambda: "Log trimmed" in self.folder.log_messages(), 60))

    def tearDown(self):
        self.assertTrue(self.folder.stop(self.first))

    def test_a_second_copy_ends_and_brings_the_first_forward(self):
        second = self.folder.start("/s")
        second.wait(30)
        messages = self.folder.log_messages()
        self.assertEqual(messages.count("Started Quillo"), 2)
        self.assertNotIn("Cmd:/s", messages, "the second copy ends before its window is created")
        self.assertTrue(wait_for(lambda: "Another copy was started: showing the window"
                                 in self.folder.log_messages(), 10))
        self.assertIsNone(self.first.poll(), "the first copy runs on")

    def test_the_flag_file_lets_a_second_copy_run(self):
        self.folder.write("AllowDuplicateInstance.Flg", b"\r")
        second = self.folder.start("/s")
        self.assertTrue(wait_for(lambda: "Cmd:/s" in self.folder.log_messages(), 60))
        self.assertIsNone(self.folder.read("AllowDuplicateInstance.Flg"))
        self.assertIsNone(second.poll())
        self.assertTrue(self.folder.stop(second, self.first))


if __name__ == "__main__":
    unittest.main()
