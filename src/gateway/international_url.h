// URLs typed beyond ASCII ("http://bücher.example/café/"): the request
// mail carries them in its own character set; the fetch needs the ASCII
// form, the host in its IDNA form and the rest percent-encoded UTF-8.
#pragma once

#include <string>

// The bytes of a mail's text as UTF-8, read in the mail's declared
// character set: UTF-8 and windows-1252 as such; any other set (Latin-1,
// none) as UTF-8 where the bytes are valid UTF-8, else as Latin-1.
std::string TextAsUtf8(const std::string& bytes, const std::string& charset);

// The label's code points in Punycode (no "xn--" in front); empty when the
// label is not valid UTF-8 or too long for a host name.
std::string Punycode(const std::string& utf8Label);

// The URL in ASCII: each host label beyond ASCII (lower-cased) becomes
// "xn--" + its Punycode, each byte beyond ASCII elsewhere %XX. A URL
// already in ASCII, or not valid UTF-8, is returned as it is.
std::string AsciiUrl(const std::string& utf8Url);

// The host in ASCII, as AsciiUrl writes the host of a URL.
std::string AsciiHost(const std::string& utf8Host);

// The value of the charset parameter of a Content-Type field, lower-cased;
// empty when there is none.
std::string CharsetOf(const std::string& contentType);
