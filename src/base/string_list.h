// A list of text lines, in the manner of the class library's string lists.
// `Strings` is the abstract list; `StringList` keeps its lines in memory and
// the shell adds a list-box-backed one, so list operations work on either.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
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
    virtual std::string Text() const;
    // Replaces the lines with those of `text`, split at CR LF, lone LF and
    // lone CR; a last line without a line end still counts.
    virtual void SetText(const std::string& text);

    std::vector<std::string> ToVector() const;
};

// The lines one after another in one string, with where each ends: a list
// of many short lines (a mail's body of ten million empty lines) costs its
// bytes and four more a line, not a string object each. Lines are kept in
// blocks, so a growing list is never copied whole.
class StringList : public Strings {
public:
    StringList() = default;
    StringList(std::initializer_list<std::string> lines);

    int Count() const override { return static_cast<int>(ends_.size()); }
    std::string Get(int index) const override { return std::string(View(index)); }
    void Put(int index, const std::string& s) override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    // Deletes the first `count` lines (all when there are fewer).
    void DeleteFirst(int count);
    // The lines of `text`, split as Strings::SetText splits them, without a
    // copy of each.
    void SetText(const std::string& text) override;
    std::string Text() const override;

    // A line without a copy; valid until the list changes.
    std::string_view View(int index) const;

    // The lines, each as a view, for range-for.
    class LineViews {
    public:
        class Iterator {
        public:
            Iterator(const StringList& list, int index) : list_(&list), index_(index) {}
            std::string_view operator*() const { return list_->View(index_); }
            Iterator& operator++()
            {
                ++index_;
                return *this;
            }
            bool operator!=(const Iterator& other) const { return index_ != other.index_; }

        private:
            const StringList* list_;
            int index_;
        };
        explicit LineViews(const StringList& list) : list_(list) {}
        Iterator begin() const { return {list_, 0}; }
        Iterator end() const { return {list_, list_.Count()}; }

    private:
        const StringList& list_;
    };
    LineViews Lines() const { return LineViews(*this); }

private:
    std::size_t Start(std::size_t index) const { return index == 0 ? 0 : ends_[index - 1]; }
    void Append(std::string_view line);
    // Replaces the bytes of line `index` (from `start`, `length` long) by
    // `line`, moving the ends of the lines after it.
    void Splice(std::size_t index, std::size_t start, std::size_t length, std::string_view line);

    std::string text_;
    std::deque<std::uint32_t> ends_;  // past each line's last byte in text_
};

// Splits text into lines at CR LF, lone LF and lone CR.
std::vector<std::string> SplitLines(const std::string& text);
