#include "consolestatus.h"

#include <QChar>

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// Code points a terminal gives two columns (East Asian Wide and Full-width,
// and the emoji shown as such), ascending.
constexpr std::pair<char32_t, char32_t> kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

int columnsOf(char32_t c)
{
    // Zero-width space, joiners, word joiner, byte order mark; Hangul's
    // medial vowels and final consonants join the syllable before them.
    if ((c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF || (c >= 0x1160 && c <= 0x11FF))
        return 0;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        break;
    }
    const auto range = std::upper_bound(std::begin(kWide), std::end(kWide), c,
                                        [](char32_t code, const auto &wide) { return code < wide.first; });
    return range != std::begin(kWide) && c <= std::prev(range)->second ? 2 : 1;
}

// The code point at i, and how many UTF-16 units it takes.
std::pair<char32_t, qsizetype> codePointAt(QStringView text, qsizetype i)
{
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(text.at(i), text.at(i + 1)), 2};
    return {text.at(i).unicode(), 1};
}

// The longest start of text that takes at most width columns, with the
// combining marks of its last character.
QString leftColumns(QStringView text, int width)
{
    int used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const auto [code, units] = codePointAt(text, end);
        used += columnsOf(code);
        if (used > width)
            break;
        end += units;
    }
    return text.first(end).toString();
}

} // namespace

int displayColumns(QStringView text)
{
    int columns = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto [code, units] = codePointAt(text, i);
        columns += columnsOf(code);
        i += units;
    }
    return columns;
}

QString fitToWidth(const QString &text, int width)
{
    if (displayColumns(text) <= width)
        return text;
    if (width <= 3)
        return leftColumns(text, std::max(0, width));
    return leftColumns(text, width - 3) + QStringLiteral("...");
}
