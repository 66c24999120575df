// The reasons in words appended to error lines: one table for service codes, server replies and system
// errors, and the line forms that get them.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ftp/error_reasons.h"

namespace {

using ftp::FailureContext;

// Each row passes a complete error line through WithReason with the same host and port, while the
// system error varies. The command is left unset, so the words here follow from the line and the
// errno alone. The original text must come back unchanged in front, with the reason in parentheses
// behind it.
TEST(ErrorReasons, LinesKeepTheirFormAndGainTheReason) {
  // The leading 0 is the system error, which each row replaces. The address shows up only in the
  // words for a time-out and for a missing route.
  const FailureContext console{0, "192.168.1.20", 21};
  // The expected text is the whole line, so a row whose line must stay as it is also fails if a
  // reason is added.
  struct Case {
    const char* line;
    int systemError;
    const char* expected;
  };
  // Errno splits a code only where it helps: Error 29 is a full disk for ENOSPC and EDQUOT, a
  // read-only folder for EROFS and EACCES, and a question naming both for 0 or ENOENT. In a line
  // with several replies the failing one counts: "331 Password required, 530 Login incorrect." is
  // a refused login, and the numbers of the passive address before "550 Failed" are not taken for
  // codes. "5500 bytes" must not match as 550. The last row shows that a line with its reason gets
  // no second one.
  const Case cases[] = {
      {"FtpGetFile: Error 29", ENOSPC, "FtpGetFile: Error 29 (no space left on the backup disk)"},
      {"FtpGetFile: Error 29", EDQUOT, "FtpGetFile: Error 29 (no space left on the backup disk)"},
      {"FtpGetFile: Error 29", EROFS, "FtpGetFile: Error 29 (the backup folder is read-only)"},
      {"FtpGetFile: Error 29", EACCES, "FtpGetFile: Error 29 (the backup folder is read-only)"},
      {"FtpGetFile: Error 29", 0, "FtpGetFile: Error 29 (the backup folder cannot be written: is the disk full or read-only?)"},
      {"FtpGetFile: Error 29", ENOENT, "FtpGetFile: Error 29 (the backup folder cannot be written: is the disk full or read-only?)"},
      {"FtpPutFile: Error 30", EACCES, "FtpPutFile: Error 30 (no permission to read the file in the backup folder)"},
      {"InternetConnect: Error 12029", ECONNREFUSED,
       "InternetConnect: Error 12029 (connection refused: is the console's FTP server running?)"},
      {"InternetConnect: Error 12029", 0,
       "InternetConnect: Error 12029 (connection refused: is the console's FTP server running?)"},
      {"InternetConnect: Error 12029", EHOSTUNREACH,
       "InternetConnect: Error 12029 (no route to 192.168.1.20:21: is the console switched on and on this network?)"},
      {"InternetConnect: Error 12002", 0, "InternetConnect: Error 12002 (timed out: no answer from 192.168.1.20:21)"},
      {"FtpGetFile: Error 12031", 0, "FtpGetFile: Error 12031 (the console closed the connection)"},
      {"FtpFindFirstFile: Error 12030", 0, "FtpFindFirstFile: Error 12030 (the console closed the connection)"},
      {"InternetConnect: Error 12015", 0, "InternetConnect: Error 12015 (login refused)"},
      {"InternetConnect: Error 87", 0, "InternetConnect: Error 87 (the port must be 1 to 65535)"},
      {"InternetConnect: 331 Password required, 530 Login incorrect.", 0,
       "InternetConnect: 331 Password required, 530 Login incorrect. (login refused)"},
      {"FtpGetFile: 550 No such file", 0, "FtpGetFile: 550 No such file (not found on the console)"},
      {"FtpGetFile: 550 Permission denied.", 0, "FtpGetFile: 550 Permission denied. (the console refused it)"},
      {"FtpSetCurrentDirectory: 550 Not a directory", 0,
       "FtpSetCurrentDirectory: 550 Not a directory (not found on the console)"},
      {"FtpPutFile: 550 Permission denied", 0, "FtpPutFile: 550 Permission denied (the console refused to write there)"},
      {"FtpPutFile: 451 ERR, Device is full", 0, "FtpPutFile: 451 ERR, Device is full (no space left on the console)"},
      {"FtpPutFile: 421 Max concurrent transfers reached", 0,
       "FtpPutFile: 421 Max concurrent transfers reached (the console takes no more connections)"},
      {"FtpGetFile: Passive Mode (127,0,0,1,4,1), 550 Failed", 0,
       "FtpGetFile: Passive Mode (127,0,0,1,4,1), 550 Failed (not found on the console)"},
      // Lines without a code, codes without words, and lines that say why already stay as they are.
      {"FtpGetFile: Incomplete transfer, received 200 of 100 bytes", 0,
       "FtpGetFile: Incomplete transfer, received 200 of 100 bytes"},
      {"FtpSetCurrentDirectory: Error in path", 0, "FtpSetCurrentDirectory: Error in path"},
      {"FtpPutFile: Error 12017", 0, "FtpPutFile: Error 12017"},
      {"Skipped unsafe name: /dev_hdd0/x: Error 29", 0, "Skipped unsafe name: /dev_hdd0/x: Error 29"},
      {"FtpGetFile: 226 Transfer complete", 0, "FtpGetFile: 226 Transfer complete"},
      {"FtpGetFile: 5500 bytes", 0, "FtpGetFile: 5500 bytes"},
      {"FtpGetFile: Error 12031 (the console closed the connection)", 0,
       "FtpGetFile: Error 12031 (the console closed the connection)"},
  };
  for (const Case& c : cases) {
    // A copy for each row keeps one row's errno from reaching the next.
    FailureContext context = console;
    context.systemError = c.systemError;
    // The same line occurs in several rows, so the failure message needs the errno to tell them
    // apart.
    EXPECT_EQ(ftp::WithReason(c.line, context), c.expected) << c.line << " errno " << c.systemError;
  }
}

TEST(ErrorReasons, TheAddressOfATimeOut) {
  // A host with colons gets brackets; without them the port would read as one more group of the
  // address.
  EXPECT_EQ(ftp::ReasonForCode(12002, "", {0, "fe80::1", 2121}), "timed out: no answer from [fe80::1]:2121");
  EXPECT_EQ(ftp::ReasonForCode(12002, "", {0, "ps3.local", 21}), "timed out: no answer from ps3.local:21");
  // A default context has no address to name, so the words speak of the console in general.
  EXPECT_EQ(ftp::ReasonForCode(12002, "", {}), "timed out: no answer from the console");
  // Brackets already present are not doubled.
  EXPECT_EQ(ftp::HostAndPort("[::1]", 21), "[::1]:21");
  // Port 0 is left out together with its colon.
  EXPECT_EQ(ftp::HostAndPort("10.0.0.2", 0), "10.0.0.2");
}

// The second argument tells writing into the backup folder (true) from reading a file there
// (false). EACCES depends on it: the reading case is checked here, while a download's Error 29 in
// the table above turns the same errno into a read-only folder.
TEST(ErrorReasons, SystemErrorsOfLocalFileWork) {
  EXPECT_EQ(ftp::ReasonForSystemError(ENOSPC, true), "no space left on the backup disk");
  EXPECT_EQ(ftp::ReasonForSystemError(EROFS, true), "the backup folder is read-only");
  EXPECT_EQ(ftp::ReasonForSystemError(EACCES, false), "no permission to read the file in the backup folder");
  // No error and an errno without words of its own both give an empty string, not a general
  // phrase.
  EXPECT_EQ(ftp::ReasonForSystemError(0, true), "");
  EXPECT_EQ(ftp::ReasonForSystemError(EINTR, true), "");
}

// The same reply means different things for different commands: a 550 to LIST in a folder that was entered
// is no missing folder, a 530 to a command after the login is no refused login.
TEST(ErrorReasons, TheCommandARefusalAnsweredDecidesItsWords) {
  // The command is kept apart from the name that begins the line because one operation sends
  // several: FtpFindFirstFile appears below with failures at PASS, CWD and LIST.
  struct Case {
    const char* line;
    const char* command;
    const char* expected;
  };
  // Rows are best read in pairs. A 426 to LIST is a listing broken off, to RETR a closed
  // connection; Error 12002 during LIST is a stalled data connection, without a command a plain
  // time-out with the address. An empty command gives a 550 the same words as CWD. The name at the
  // start still matters: Error 87 is a bad character for FtpGetFile but a bad port for
  // InternetConnect in the first table.
  const Case cases[] = {
      {"FtpFindFirstFile: 550 Cannot list folder.", "LIST",
       "FtpFindFirstFile: 550 Cannot list folder. (the console could not list the folder)"},
      {"FtpFindFirstFile: 550 No such file or directory.", "CWD",
       "FtpFindFirstFile: 550 No such file or directory. (not found on the console)"},
      {"FtpFindFirstFile: 550 No such file or directory.", "",
       "FtpFindFirstFile: 550 No such file or directory. (not found on the console)"},
      {"FtpFindFirstFile: 426 Connection closed; transfer aborted.", "LIST",
       "FtpFindFirstFile: 426 Connection closed; transfer aborted. (the console broke the listing off)"},
      {"FtpGetFile: 426 Connection closed; transfer aborted.", "RETR",
       "FtpGetFile: 426 Connection closed; transfer aborted. (the console closed the connection)"},
      {"FtpFindFirstFile: 530 Login incorrect.", "PASS", "FtpFindFirstFile: 530 Login incorrect. (login refused)"},
      {"FtpFindFirstFile: 530 Not logged in.", "CWD",
       "FtpFindFirstFile: 530 Not logged in. (the console says it is not logged in)"},
      {"FtpFindFirstFile: Error 12002", "LIST",
       "FtpFindFirstFile: Error 12002 (the listing never ended: its data connection stalled while the console "
       "answered)"},
      {"FtpFindFirstFile: Error 12002", "", "FtpFindFirstFile: Error 12002 (timed out: no answer from 10.0.0.2:21)"},
      {"FtpGetFile: Error 206", "", "FtpGetFile: Error 206 (the name is too long for a command to the console)"},
      {"FtpGetFile: Error 87", "", "FtpGetFile: Error 87 (a line break or NUL character in the name)"},
  };
  for (const Case& c : cases) {
    // The system error stays 0 throughout, so differences between rows come from the line and the
    // command only.
    FailureContext context{0, "10.0.0.2", 21};
    context.command = c.command;
    EXPECT_EQ(ftp::WithReason(c.line, context), c.expected) << c.line << " / " << c.command;
  }
}

}  // namespace
