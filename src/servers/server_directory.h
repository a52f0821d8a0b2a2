// The gateway directory: which lists a gateway joins, how its description
// is shown, the request settings derived from the chosen gateways, and the
// question that offers a suggested gateway.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class ServerKind { Pages, Binary, Ftp };

inline constexpr const char* kServerFileName = "uservers.da3";

// Reads one key of one gateway's section; empty when missing.
using ServerKeyReader = std::function<std::string(const std::string& server, const std::string& key)>;

// The gateway a line of the server file names: the line is "[" + name + "]"
// with no "]" before its last character. Lines are taken as read.
bool SectionLineName(const std::string& line, std::string& name);

// The lists a gateway of this Type joins, in order.
std::vector<ServerKind> ListsForType(int type);

// The description as the label shows it: the text before the first
// backquote + " <click for more info>", or the whole text.
std::string ShortServerInfo(const std::string& info);

// The text of the message box a click on a description shows.
std::string ExpandedServerInfo(const std::string& gateway, const std::string& info);

// The request settings that follow the chosen gateways.
struct DerivedSettings {
    std::string PagesVerbPrefix;
    std::string PagesTemplateFile;
    std::string BinaryVerbPrefix;
    std::string BinaryTemplateFile;
};

// Recomputes the settings; for a format other than 0, 1 and 2 the binary
// template stays as it was.
void DeriveRequestSettings(const ServerKeyReader& read, const std::string& pages,
                           const std::string& binary, int binaryFormat, DerivedSettings& settings);

// The question that offers the suggested gateway in place of the current one.
std::string SuggestionQuestion(const std::string& questionName, const std::string& current,
                               const std::string& suggested);
