#pragma once
// The one translation step for messages (util/messages.h): a log line, a status text or a reason that the
// program keeps in English becomes the user's language where the window shows it. ftp.log, standard output
// and everything that reads a message keep the English.
//
// A message is known by its English alone, from the table the build makes of the translation template:
//  - a message without parts is looked up as it stands;
//  - a composed one is matched against the templates, each part as short as the rest of the template allows
//    (%n takes digits only); among the templates that fit, the one with the most letters of its own wins.
//    Its parts are translated the same way where they are messages themselves (a reason inside
//    "Failed %1: %2") and left as they are otherwise (paths, names, numbers, the console's replies). Inside a
//    message, a part that begins with a value is that value; a template of punctuation alone ("%1; %2")
//    only joins messages;
//  - an error line that fits no template still gets the reason at its end translated
//    ("FtpGetFile: 550 No such file (not found on the console)");
//  - blanks around a message stay where they are.
// While no translation is installed the text comes back unchanged, byte for byte.
#include <QString>

#include <string>

#include "util/messages.h"

namespace app {

std::string ShownMessage(const std::string& english);
QString ShownMessageQ(const std::string& english);
// A message kept as it was made: its template translated, each part that is a message translated the same
// way, values as they are; composed English as above.
std::string ShownMessage(const util::Message& message);
QString ShownMessageQ(const util::Message& message);
inline std::string ShownMessage(const char* english) { return ShownMessage(std::string(english)); }
inline QString ShownMessageQ(const char* english) { return ShownMessageQ(std::string(english)); }

}  // namespace app
