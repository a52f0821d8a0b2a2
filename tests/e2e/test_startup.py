"""The whole program under Wine: start-up order, parameters and stop signal."""
import unittest

from quillo import ProgramFolder, wait_for, write_settings


class StartAndStop(unittest.TestCase):
    def setUp(self):
        self.folder = ProgramFolder()
        self.addCleanup(self.folder.cleanup)
        write_settings()
        self.addCleanup(write_settings, None)

    def test_start_logs_in_order_and_the_stop_signal_ends_it(self):
        p = self.folder.start("/s", "/i")
        self.assertTrue(wait_for(lambda: "Log trimmed" in self.folder.log_messages(), 60),
                        self.folder.log_messages())
        messages = self.folder.log_messages()
        self.assertEqual(messages[0], "Started Quillo")
        self.assertEqual(messages[1], "Cmd:/s/i")
        self.assertRegex(messages[2], r"^Quillo, .*Version: \d+\.\d+\.\d+\.\d+$")
        self.assertIn("Loaded Server File", messages)
        self.assertIn("Email: me@example.org", messages)
        self.assertIsNone(p.poll(), "the program keeps running in the tray")

        self.folder.write("History.Dat", b"kept\r\n")  # replaced by the loaded list at the end
        self.assertTrue(self.folder.stop(p, timeout=60), "the stop signal ends the program")
        self.assertIsNone(self.folder.read("Installer.Flg"), "the signal file is gone")
        self.assertEqual(self.folder.read("Queue.Dat"), b"")
        self.assertEqual(self.folder.read("History.Dat"), b"", "the list loaded at start is saved")


if __name__ == "__main__":
    unittest.main()
