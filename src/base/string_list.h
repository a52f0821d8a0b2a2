// A list of text lines, in the manner of the class library's string lists.
// `Strings` is the abstract list; `StringList` keeps its lines in memory and
// the shell adds a list-box-backed one, so list operations work on either.
#pragma once

#include <string>
#include <vector>

class Strings {
public:
    virtual ~Strings() = default;

    virtual int Count() const = 0;
    virtual std::string Get(int index) const = 0;
    virtual void Put(int index, const std::string& s) = 0;
    virtual void Insert(int index, const std::string& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;

    int Add(const std::string& s);
    // Index of the first line equal to s (case-sensitive), or -1.
    int IndexOf(const std::string& s) const;
    void Assign(const Strings& other);
    void AddStrings(const Strings& other);

    // Every line followed by CR LF.
    std::string Text() const;
    // Replaces the lines with those of `text`, split at CR LF, lone LF and
    // lone CR; a last line without a line end still counts.
    void SetText(const std::string& text);

    std::vector<std::string> ToVector() const;
};

class StringList : public Strings {
public:
    StringList() = default;
    StringList(std::initializer_list<std::string> lines) : lines_(lines) {}
    StringList(const StringList& other) = default;
    StringList& operator=(const StringList& other) = default;

    int Count() const override { return static_cast<int>(lines_.size()); }
    std::string Get(int index) const override { return lines_.at(index); }
    void Put(int index, const std::string& s) override { lines_.at(index) = s; }
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override { lines_.clear(); }
    // Deletes the first `count` lines (all when there are fewer).
    void DeleteFirst(int count);

    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// Splits text into lines at CR LF, lone LF and lone CR.
std::vector<std::string> SplitLines(const std::string& text);
