#include "mail/authentication_results.h"

#include "mail/mail_text.h"

#include <cstddef>

namespace {

enum class TokenKind { Word, Quoted, Equals };

struct Token {
    TokenKind Kind;
    std::string Text;
};

// The tokens of the field, one list per ";"-separated part. Comments go
// (a ";" in one separates nothing), quoted strings are one token each.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    std::vector<std::vector<Token>> Parts()
    {
        std::vector<std::vector<Token>> parts(1);
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '(') SkipComment();
            else if (c == '"') parts.back().push_back({TokenKind::Quoted, QuotedString()});
            else if (c == ';') {
                parts.emplace_back();
                ++pos_;
            } else if (c == '=') {
                parts.back().push_back({TokenKind::Equals, "="});
                ++pos_;
            } else if (IsBlank(c) || c == ')') ++pos_;  // a stray ")" is no text
            else parts.back().push_back({TokenKind::Word, Word()});
        }
        return parts;
    }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // "/" stays in a word: signatures' base64 values hold it.
    static bool Ends(char c) { return IsBlank(c) || c == '(' || c == ')' || c == '"' || c == ';' || c == '='; }

    // A comment, nested ones inside; an unclosed one runs to the end.
    void SkipComment()
    {
        int depth = 0;
        for (; pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (c == '\\') ++pos_;
            else if (c == '(') ++depth;
            else if (c == ')' && --depth == 0) {
                ++pos_;
                return;
            }
        }
    }

    std::string QuotedString()
    {
        std::string value;
        for (++pos_; pos_ < text_.size(); ++pos_) {
            char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                break;
            }
            if (c == '\\' && pos_ + 1 < text_.size()) c = text_[++pos_];
            value += c;
        }
        return value;
    }

    std::string Word()
    {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !Ends(text_[pos_])) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

bool IsWord(const std::vector<Token>& tokens, std::size_t i)
{
    return i < tokens.size() && tokens[i].Kind == TokenKind::Word;
}

bool IsValue(const std::vector<Token>& tokens, std::size_t i)
{
    return i < tokens.size() && (tokens[i].Kind == TokenKind::Word || tokens[i].Kind == TokenKind::Quoted);
}

bool IsEquals(const std::vector<Token>& tokens, std::size_t i)
{
    return i < tokens.size() && tokens[i].Kind == TokenKind::Equals;
}

// "method[/version]=result", then "reason=value" and "ptype.property=value"
// pairs. nullopt for a part that is none of that ("none" among them).
std::optional<AuthResult> ReadResult(const std::vector<Token>& tokens)
{
    AuthResult result;
    std::size_t i = 0;
    if (!IsWord(tokens, i)) return std::nullopt;
    // "dkim/1", "dkim /1" or "dkim / 1": the method's version goes.
    const std::string& method = tokens[i++].Text;
    result.Method = mstext::Lower(method.substr(0, method.find('/')));
    if (method.find('/') == std::string::npos && IsWord(tokens, i) && tokens[i].Text[0] == '/')
        i += tokens[i].Text == "/" && IsWord(tokens, i + 1) ? 2 : 1;
    if (result.Method.empty()) return std::nullopt;
    if (!IsEquals(tokens, i) || !IsWord(tokens, i + 1)) return std::nullopt;
    result.Result = mstext::Lower(tokens[i + 1].Text);
    for (i += 2; i < tokens.size();) {
        // A name without "=value" (or a stray token) is passed over.
        if (!IsWord(tokens, i) || !IsEquals(tokens, i + 1) || !IsValue(tokens, i + 2)) {
            ++i;
            continue;
        }
        const std::string name = mstext::Lower(tokens[i].Text);
        const std::string& value = tokens[i + 2].Text;
        if (name == "reason") result.Reason = value;
        else if (name.find('.') != std::string::npos) result.Properties.push_back({name, value});
        i += 3;
    }
    return result;
}

}  // namespace

std::string AuthResult::Value(std::string_view name) const
{
    for (const Property& property : Properties)
        if (property.Name == name) return property.Value;
    return {};
}

std::optional<AuthResultsField> ParseAuthenticationResults(std::string_view value)
{
    const std::vector<std::vector<Token>> parts = Tokenizer(value).Parts();
    const std::vector<Token>& head = parts.front();
    // The authserv-id, then an optional version number; nothing else.
    if (!IsValue(head, 0) || head[0].Text.empty()) return std::nullopt;
    AuthResultsField field;
    field.AuthServId = head[0].Text;
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (auto result = ReadResult(parts[i])) field.Results.push_back(std::move(*result));
    return field;
}
