// Which part of a split file a mail's subject names. Gateways and mail
// programs write the number in several ways: "[3 of 48]", "[3/48]", "(3/48)",
// "3/48", "part 3 of 48", in any case.
#pragma once

#include <string>
#include <string_view>

struct SubjectPart {
    int index = 0;  // 0: the subject names no part
    int total = 0;
    // The subject without the part number, in lower case with its blanks
    // collapsed: the parts of one file share it.
    std::string stem;
};

// Numbers above this are read as this; callers refuse them.
inline constexpr int kPartNumberLimit = 1000000000;

// The first part number the subject names. One pass over the subject.
SubjectPart PartOfSubject(std::string_view subject);
