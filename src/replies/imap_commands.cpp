/*
 * Builds IMAP commands as tagged lists of parts. Simple gives each command the next tag and its
 * first line. AppendImapString adds a string to the current part when it can be quoted, or starts
 * a new part holding it as a literal. Login, AuthenticatePlain, Examine and SearchFrom are built
 * on these two, and the login commands are marked secret, with a log text that leaves out the
 * credentials.
 */
#include "replies/imap_commands.h"

#include <algorithm>
#include <stdexcept>

#include "mail/smtp_dialogue.h"

std::string ImapDateText(const ImapDate& date)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.year < 1 || date.year > 9999)
        throw std::invalid_argument("A search date out of range");
    // The day has no leading zero: {2026, 2, 1} gives "1-Feb-2026".
    return std::to_string(date.day) + '-' + kMonths[date.month - 1] + '-' + std::to_string(date.year);
}

void AppendImapString(ImapCommand& command, const std::string& text)
{
    // The length 3 is needed so the NUL is among the characters searched; a plain literal would
    // end before it.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw std::invalid_argument("A line break or NUL cannot be sent in an IMAP string");
    std::string& line = command.parts.back();
    const bool eightBit = std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
    if (eightBit) {
        // A quoted string takes 7-bit text only: the bytes go as they are, after the server's "+".
        line += '{' + std::to_string(text.size()) + '}';
        command.parts.push_back(text);
        return;
    }
    line += '"';
    for (const char c : text) {
        // For example, a"b goes out as "a\"b".
        if (c == '"' || c == '\\') line += '\\';
        line += c;
    }
    line += '"';
}

ImapCommand ImapCommands::Simple(const std::string& text)
{
    ImapCommand command;
    command.tag = NextTag();
    // For example, "a3 CAPABILITY".
    command.parts.push_back(std::string(command.tag).append(1, ' ').append(text));
    return command;
}

ImapCommand ImapCommands::Login(const std::string& user, const std::string& password)
{
    ImapCommand command = Simple("LOGIN ");
    AppendImapString(command, user);
    command.parts.back() += ' ';
    AppendImapString(command, password);
    command.secret = true;
    command.logged = command.tag + " LOGIN (hidden)";
    return command;
}

ImapCommand ImapCommands::AuthenticatePlain(const std::string& user, const std::string& password,
                                            bool initialResponse)
{
    // PLAIN separates the user and the password with NULs, so a NUL inside either would shift the
    // fields.
    if ((user + password).find('\0') != std::string::npos)
        throw std::invalid_argument("A NUL cannot be sent in a login");
    ImapCommand command = Simple("AUTHENTICATE PLAIN");
    const std::string answer = AuthPlainResponse(user, password);
    // With SASL-IR the answer goes on the command line itself. Otherwise it is a second part, sent
    // after the server's "+".
    if (initialResponse)
        command.parts.back() += ' ' + answer;
    else
        command.parts.push_back(answer);
    command.secret = true;
    command.logged = command.tag + " AUTHENTICATE PLAIN (hidden)";
    return command;
}

ImapCommand ImapCommands::Examine(const std::string& mailbox)
{
    ImapCommand command = Simple("EXAMINE ");
    AppendImapString(command, mailbox);
    return command;
}

ImapCommand ImapCommands::SearchFrom(const std::vector<std::string>& addresses, const ImapDate& since)
{
    if (addresses.empty()) throw std::invalid_argument("A search needs an address");
    // OR takes two keys: n addresses need n - 1 of them in front.
    std::string text = "UID SEARCH SINCE " + ImapDateText(since) + ' ';
    // Three addresses give "OR OR ", and one address gives no OR.
    for (std::size_t i = 1; i < addresses.size(); ++i) text += "OR ";
    ImapCommand command = Simple(text);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // The first FROM needs no space, because the command text already ends with one.
        command.parts.back() += i == 0 ? "FROM " : " FROM ";
        AppendImapString(command, addresses[i]);
    }
    return command;
}
