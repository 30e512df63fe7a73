#include "SFTPStorageProvider.h"

#include "SFTPProviderDetail.h"
#include "SledError.h"
#include "SledPathInside.h"
#include "VornLocalizationStore.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>

using detail::ListingRow;
using detail::childPath;
using detail::listingDoesNotAddUp;
using detail::parseDecimal;
using detail::parseEntryLine;
using detail::printedLength;
using detail::spacesAndTabs;
using detail::splitLines;

namespace {

// The bytes sftp may write as "\ooo" (in a UTF-8 locale): control characters other than tab, line
// feed and carriage return, DEL, bytes of ill-formed UTF-8, and each byte of a character it cannot
// show (a C1 control, an unassigned code point). A backslash is printed as it is, so
// "\057" in a listing is those four characters of the name, never a "/".
bool isEscapedBySftp(unsigned value) {
    return (value >= 1 && value <= 31 && value != '\t' && value != '\n' && value != '\r') || value >= 127;
}

// Undoes sftp's octal escapes, each only into a byte sftp itself escapes. With `everyEscape`, every
// "\ooo" is decoded: the one spelling that a name and its printed form share, whichever of its
// backslashes were the name's own.
std::string undoOctalEscapes(std::string_view text, bool everyEscape = false) {
    std::string out;
    out.reserve(text.size());
    const auto isOctal = [&text](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] <= '3' && isOctal(i + 1) && isOctal(i + 2) &&
            isOctal(i + 3)) {
            const unsigned value = ((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0');
            if (everyEscape || isEscapedBySftp(value)) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<int> monthNumber(std::string_view name) {
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (months[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<VornDate> localTime(int year, int month, int day, int hour, int minute) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1) || fields.tm_mday != day || fields.tm_mon != month) {
        return std::nullopt;
    }
    return VornDate(std::chrono::seconds(seconds));
}

// The date columns of an `ls -l` line, as ls formats them in the local time zone: "Mar  5 14:07"
// for the half-year before now, "Mar  5  2019" otherwise.
std::optional<VornDate> parseListingDate(std::string_view month, std::string_view day, std::string_view timeOrYear,
                                         VornDate now) {
    const std::optional<int> monthIndex = monthNumber(month);
    const std::optional<int> dayOfMonth = parseDecimal<int>(day);
    if (!monthIndex || !dayOfMonth || *dayOfMonth < 1 || *dayOfMonth > 31) {
        return std::nullopt;
    }
    const std::size_t colon = timeOrYear.find(':');
    if (colon == std::string_view::npos) {
        const std::optional<int> year = parseDecimal<int>(timeOrYear);
        if (!year || *year < 1 || *year > 9999) {
            return std::nullopt;
        }
        return localTime(*year, *monthIndex, *dayOfMonth, 0, 0);
    }
    const std::optional<int> hour = parseDecimal<int>(timeOrYear.substr(0, colon));
    const std::optional<int> minute = parseDecimal<int>(timeOrYear.substr(colon + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    const std::time_t nowSeconds =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::floor<std::chrono::seconds>(now)));
    std::tm nowFields{};
    if (::localtime_r(&nowSeconds, &nowFields) == nullptr) {
        return std::nullopt;
    }
    // The date lies in the half-year up to now; a day of slack covers the two clocks and zones.
    const int thisYear = nowFields.tm_year + 1900;
    std::optional<VornDate> date = localTime(thisYear, *monthIndex, *dayOfMonth, *hour, *minute);
    if (!date || *date > now + std::chrono::hours(24)) {
        date = localTime(thisYear - 1, *monthIndex, *dayOfMonth, *hour, *minute);
    }
    return date;
}

// Splits at runs of spaces and tabs, at most `maxSplits` times; the last field keeps the rest.
std::vector<std::string_view> splitFields(std::string_view line, std::size_t maxSplits) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        if (fields.size() == maxSplits) {
            fields.push_back(line.substr(at));
            break;
        }
        const std::size_t end = line.find_first_of(spacesAndTabs, at);
        fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) {
            break;
        }
        at = line.find_first_not_of(spacesAndTabs, end);
        if (at == std::string_view::npos) {
            break;
        }
    }
    return fields;
}

}  // namespace

std::optional<SFTPStorageProvider::ShellTime> SFTPStorageProvider::readShellTime(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative) {
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    const std::optional<std::int64_t> seconds = parseDecimal<std::int64_t>(text.substr(0, dot));
    if (!seconds || *seconds > (std::int64_t(1) << 40)) {
        return std::nullopt;
    }
    std::int64_t micros = 0;
    bool finer = false;  // digits beyond the microsecond that are not all zero
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (fraction[i] < '0' || fraction[i] > '9') {
            return std::nullopt;
        }
        if (i < 6) {
            micros = micros * 10 + (fraction[i] - '0');
        } else {
            finer = finer || fraction[i] != '0';
        }
    }
    for (std::size_t i = fraction.size(); i < 6; ++i) {
        micros *= 10;
    }
    std::int64_t total = *seconds * 1'000'000 + micros;
    if (negative) {
        total = -total - (finer ? 1 : 0);  // towards the past
    }
    return ShellTime{VornDate(std::chrono::microseconds(total)),
                     fraction.empty() ? SledTimePrecision::second : SledTimePrecision::precise};
}

namespace detail {

std::optional<ListingRow> parseEntryLine(std::string_view rawLine, VornDate now) {
    const std::string line = trimmedSpacesAndTabs(rawLine, false);
    std::vector<std::string_view> fields = splitFields(line, 8);
    // Every kind of item ls names: a file, a folder, a link, and a pipe, socket or device, which
    // is listed as what it is (its permission text says so) rather than fail the whole folder.
    if (line.size() < 10 || std::string_view("-dlpscb").find(line[0]) == std::string_view::npos ||
        fields.size() != 9) {
        return std::nullopt;
    }
    // A device may show its major and minor number ("1, 3") where other items show their size.
    const bool deviceNumbers = (line[0] == 'c' || line[0] == 'b') && fields[4].ends_with(',');
    if (deviceNumbers) {
        fields = splitFields(line, 9);
        if (fields.size() != 10) {
            return std::nullopt;
        }
        fields.erase(fields.begin() + 4);
    }
    ListingRow row;
    row.isLink = line[0] == 'l';
    row.entry.isSymbolicLink = row.isLink;
    const std::size_t dateEnd = static_cast<std::size_t>(fields[7].data() + fields[7].size() - line.data());
    row.printedName = line.substr(dateEnd + 1);
    row.entry.isDirectory = line[0] == 'd';
    row.entry.permissions = std::string(fields[0]);
    row.entry.sizeBytes =
        row.entry.isDirectory || deviceNumbers ? 0 : parseDecimal<std::int64_t>(fields[4]).value_or(0);
    row.entry.modifiedAt = parseListingDate(fields[5], fields[6], fields[7], now);
    // ls prints "14:07" for the last half-year and a year otherwise: a minute or a whole day.
    row.entry.modifiedAtPrecision =
        fields[7].find(':') != std::string_view::npos ? SledTimePrecision::minute : SledTimePrecision::day;
    return row;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
        from = end == std::string_view::npos ? text.size() : end + 1;
    }
    return lines;
}

std::string childPath(std::string_view parentPath, const std::string& name) {
    std::string_view parent = parentPath;
    if (!parent.empty() && parent.back() == '/') {
        parent.remove_suffix(1);
    }
    return parent.empty() ? "/" + name : std::string(parent) + "/" + name;
}

// Whether `echoed` is sftp's echo of the batch line `line` (both without their line feed). sftp
// echoes each line as it shows names: a byte it may not show (see isEscapedBySftp) as "\ooo", so
// a folder whose name is not UTF-8 comes back escaped, and every other byte as it is. Each byte of
// the line reads one way only: a literal backslash is never escaped, and an escaped byte is never
// a backslash.
// How many bytes at the start of `printed` are sftp's printing of `text`; nothing when they are not.
std::optional<std::size_t> printedLength(std::string_view printed, std::string_view text) {
    std::size_t at = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (at < printed.size() && printed[at] == c) {
            ++at;
            continue;
        }
        const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                               static_cast<char>('0' + (byte & 7))};
        if (!isEscapedBySftp(byte) || printed.substr(at, 4) != std::string_view(escape, 4)) {
            return std::nullopt;
        }
        at += 4;
    }
    return at;
}

}  // namespace detail

namespace {

bool isEchoOf(std::string_view echoed, std::string_view line) {
    return printedLength(echoed, line) == echoed.size();
}

}  // namespace

namespace detail {

// The rows a batch's listing printed: its output after sftp's echoes of the lines `sent` (each
// ending in a line feed; an empty one stands for no line), up to its echo of the closing "cd"
// when `closingCd`; nothing when the answer has another form.
std::optional<std::string_view> rowsBetweenEchoes(std::string_view output,
                                                  std::initializer_list<std::string_view> sent,
                                                  bool closingCd) {
    constexpr std::string_view prompt = "sftp> ";
    for (std::string_view line : sent) {
        if (line.empty()) {
            continue;
        }
        line.remove_suffix(line.ends_with('\n') ? 1 : 0);
        const std::size_t end = output.find('\n');
        if (!output.starts_with(prompt) || end == std::string_view::npos ||
            !isEchoOf(output.substr(prompt.size(), end - prompt.size()), line)) {
            return std::nullopt;
        }
        output.remove_prefix(end + 1);
    }
    if (!closingCd) {
        return output;
    }
    constexpr std::string_view tail = "sftp> cd\n";
    if (!output.ends_with(tail)) {
        return std::nullopt;
    }
    return output.substr(0, output.size() - tail.size());
}

std::string nameFromPrinted(std::string_view printed) { return undoOctalEscapes(printed); }

SledError listingDoesNotAddUp(std::string_view why, std::string_view whyTurkish) {
    return SledError::remoteCommandFailed(
        vornText("The folder's listing cannot be read unambiguously (" + std::string(why) +
                     "); nothing in it is offered.",
                 "Klasörün listesi kesin olarak okunamıyor (" + std::string(whyTurkish) +
                     "); içindekilerin hiçbiri sunulmuyor."));
}

}  // namespace detail

std::vector<SledFileEntry> SFTPStorageProvider::parseSFTPLongListing(std::string_view output,
                                                                     std::string_view parentPath, VornDate now) {
    // OpenSSH prints each name as the listed path joined to the name, as the path was given.
    const std::string printedPrefix =
        std::string(parentPath) + (parentPath.empty() || parentPath.back() == '/' ? "" : "/");

    std::vector<ListingRow> rows;
    const std::vector<std::string_view> lines = splitLines(output);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::optional<ListingRow> row = parseEntryLine(lines[i], now)) {
            rows.push_back(std::move(*row));
        } else if (!rows.empty()) {
            // A name holding a line break comes out over two lines: the rest belongs to the row above.
            rows.back().printedName += '\n';
            rows.back().printedName += lines[i];
        }
    }

    std::vector<SledFileEntry> entries;
    entries.reserve(rows.size());
    for (ListingRow& row : rows) {
        std::string name = undoOctalEscapes(row.printedName);
        if (!printedPrefix.empty() && name.size() > printedPrefix.size() && name.starts_with(printedPrefix)) {
            name.erase(0, printedPrefix.size());
        } else if (row.isLink) {
            // Listings that give bare names may show a link's target after " -> ".
            const std::size_t arrow = name.find(" -> ");
            if (arrow != std::string::npos) {
                name.erase(arrow);
            }
        }
        // No name holds a "/": such a text would point an operation into another folder.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            continue;
        }
        row.entry.name = name;
        row.entry.path = childPath(parentPath, name);
        entries.push_back(std::move(row.entry));
    }
    sortListing(entries);
    return entries;
}

namespace {

// The lines `lines` of a bare listing, each with its entry where it starts one. Throws where sftp
// may have cut a line short, so that no rest of a line passes for a line of its own.
std::vector<std::optional<ListingRow>> entryLines(const std::vector<std::string_view>& lines, VornDate now) {
    std::vector<std::optional<ListingRow>> parsed;
    parsed.reserve(lines.size());
    for (const std::string_view line : lines) {
        if (line.size() >= SFTPStorageProvider::listingLineBytes) {
            throw listingDoesNotAddUp("a line is longer than sftp prints whole", "bir satır sftp'nin bütün yazdığından uzun");
        }
        parsed.push_back(parseEntryLine(line, now));
    }
    return parsed;
}

// The folder's exact names by the spelling with every escape undone, which a name and its printed
// form share, and how far a reading of the lines for one of them can reach: a name with line breaks
// spans as many lines more.
struct NamesBySpelling {
    explicit NamesBySpelling(const std::vector<std::string>& names) {
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string& name = names[k];
            std::string spelling = undoOctalEscapes(name, true);
            longest = std::max(longest, spelling.size());
            byKey[std::move(spelling)].push_back(k);
            mostLineBreaks = std::max<std::size_t>(mostLineBreaks, std::count(name.begin(), name.end(), '\n'));
        }
    }
    std::map<std::string, std::vector<std::size_t>> byKey;
    std::size_t mostLineBreaks = 0;
    std::size_t longest = 0;
};

void addEntry(std::vector<SledFileEntry>& entries, ListingRow& row, const std::string& name,
              std::string_view parentPath) {
    row.entry.name = name;
    row.entry.path = childPath(parentPath, name);
    entries.push_back(std::move(row.entry));
}

}  // namespace

std::vector<SledFileEntry> SFTPStorageProvider::readBareListing(std::string_view rows, std::string_view parentPath,
                                                                const std::optional<std::vector<std::string>>& exactNames,
                                                                VornDate now, bool dotsListed, bool repeatsKept) {
    const std::vector<std::string_view> lines = splitLines(rows);
    std::vector<std::optional<ListingRow>> parsed = entryLines(lines, now);

    std::vector<SledFileEntry> entries;
    entries.reserve(lines.size());

    if (!exactNames) {
        // The printed lines alone: a line that is no entry is part of a name with a line break,
        // which could just as well have printed a whole line of its own.
        std::set<std::string> seen;
        for (std::optional<ListingRow>& row : parsed) {
            if (!row) {
                throw listingDoesNotAddUp("a name holds a line break", "bir ad satır sonu içeriyor");
            }
            std::string name = undoOctalEscapes(row->printedName);
            if (name.empty() || ((name == "." || name == "..") && !dotsListed) || name.find('/') != std::string::npos) {
                throw listingDoesNotAddUp("a name that no file can have", "hiçbir dosyanın taşıyamayacağı bir ad");
            }
            if (!seen.insert(name).second && !repeatsKept) {
                throw listingDoesNotAddUp("two lines name the same item", "iki satır aynı öğeyi adlandırıyor");
            }
            addEntry(entries, *row, name, parentPath);
        }
        sortListing(entries);
        return entries;
    }

    // Each line is matched with the one exact name that prints as it does.
    const NamesBySpelling names(*exactNames);
    std::vector<bool> used(exactNames->size(), false);
    for (std::size_t i = 0; i < lines.size();) {
        if (!parsed[i]) {
            throw listingDoesNotAddUp("a line matches no name", "bir satır hiçbir adla eşleşmiyor");
        }
        // Every reading of the lines from here: the name ends after `extra` more lines, and the
        // line after it starts the next entry. Exactly one must name exactly one unused item.
        std::string printed = parsed[i]->printedName;
        std::optional<std::pair<std::size_t, std::size_t>> match;  // extra lines, name
        bool ambiguous = false;
        for (std::size_t extra = 0; extra <= names.mostLineBreaks && i + extra < lines.size(); ++extra) {
            if (extra > 0) {
                printed += '\n';
                printed += lines[i + extra];
            }
            const std::size_t next = i + extra + 1;
            if (next < lines.size() && !parsed[next]) {
                continue;
            }
            const auto found = names.byKey.find(undoOctalEscapes(printed, true));
            if (found == names.byKey.end()) {
                continue;
            }
            for (const std::size_t k : found->second) {
                if (!used[k]) {
                    ambiguous = ambiguous || match.has_value();
                    match = std::pair{extra, k};
                }
            }
        }
        if (!match) {
            throw listingDoesNotAddUp("a line matches no name", "bir satır hiçbir adla eşleşmiyor");
        }
        if (ambiguous) {
            throw listingDoesNotAddUp("a line matches more than one name", "bir satır birden çok adla eşleşiyor");
        }
        used[match->second] = true;
        addEntry(entries, *parsed[i], (*exactNames)[match->second], parentPath);
        i += match->first + 1;
    }
    if (std::find(used.begin(), used.end(), false) != used.end()) {
        throw listingDoesNotAddUp("a name has no line", "bir adın satırı yok");
    }
    sortListing(entries);
    return entries;
}

SledListing SFTPStorageProvider::readAgreedListing(std::string_view rows, std::string_view parentPath,
                                                   const std::vector<std::string>& exactNames, VornDate now) {
    const std::vector<std::string_view> lines = splitLines(rows);
    std::vector<std::optional<ListingRow>> parsed = entryLines(lines, now);
    if (!parsed.empty() && !parsed.front()) {
        // Nothing above it that it could be the rest of.
        throw listingDoesNotAddUp("a line matches no name", "bir satır hiçbir adla eşleşmiyor");
    }
    const NamesBySpelling names(exactNames);

    // Every reading of some lines as one name: they spell it (no escape spans a line break, so the
    // lines spell it line by line), the first starts an entry, and so does the line after them.
    // A name whose own lines the rows hold always has that reading among its own.
    std::vector<std::string> spelled(lines.size());
    for (std::size_t j = 0; j < lines.size(); ++j) {
        spelled[j] = undoOctalEscapes(lines[j], true);
    }
    struct Reading {
        std::size_t first, last, name;
    };
    std::vector<Reading> readings;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!parsed[i]) {
            continue;
        }
        std::string spelling = undoOctalEscapes(parsed[i]->printedName, true);
        for (std::size_t extra = 0; extra <= names.mostLineBreaks && i + extra < lines.size(); ++extra) {
            if (extra > 0) {
                spelling += '\n';
                spelling += spelled[i + extra];
            }
            if (spelling.size() > names.longest) {
                break;
            }
            const std::size_t next = i + extra + 1;
            if (next < lines.size() && !parsed[next]) {
                continue;
            }
            const auto found = names.byKey.find(spelling);
            if (found == names.byKey.end()) {
                continue;
            }
            if (found->second.size() > 1) {
                // Two names print alike: however the folder changed, no line can tell whose it is.
                throw listingDoesNotAddUp("a line matches more than one name",
                                          "bir satır birden çok adla eşleşiyor");
            }
            readings.push_back({i, i + extra, found->second.front()});
        }
    }

    // A name is taken only with its one reading, and only where no other reading takes any of its
    // lines. Where a name's own lines are there, another reading of it, or another name's over
    // them, comes of an item that came or went meanwhile (lines that print alike, or a name whose
    // line breaks print lines of their own): which lines are whose is then unknown, and the name
    // waits for the next listing.
    std::vector<int> readingsOfName(exactNames.size(), 0);
    std::vector<int> readingsOfLine(lines.size(), 0);
    for (const Reading& reading : readings) {
        ++readingsOfName[reading.name];
        for (std::size_t line = reading.first; line <= reading.last; ++line) {
            ++readingsOfLine[line];
        }
    }
    SledListing listing;
    std::vector<bool> nameTaken(exactNames.size(), false);
    std::vector<bool> lineTaken(lines.size(), false);
    for (const Reading& reading : readings) {
        bool alone = readingsOfName[reading.name] == 1;
        for (std::size_t line = reading.first; alone && line <= reading.last; ++line) {
            alone = readingsOfLine[line] == 1;
        }
        if (alone) {
            nameTaken[reading.name] = true;
            std::fill(lineTaken.begin() + static_cast<std::ptrdiff_t>(reading.first),
                      lineTaken.begin() + static_cast<std::ptrdiff_t>(reading.last) + 1, true);
            addEntry(listing.entries, *parsed[reading.first], exactNames[reading.name], parentPath);
        }
    }
    sortListing(listing.entries);

    // What it leaves out, by name: a walk must not take a name it left out for one the folder
    // lacks. Only the names the shell gave, each whole: a line may be the first of a name that
    // holds a line break, and the name it spells then never was. A folder where one of the name's
    // lines says so; a line another name forged may say anything.
    std::set<std::string> listed;
    for (const SledFileEntry& entry : listing.entries) {
        listed.insert(entry.name);
    }
    std::vector<bool> folderLine(exactNames.size(), false);
    for (const Reading& reading : readings) {
        folderLine[reading.name] = folderLine[reading.name] || parsed[reading.first]->entry.isDirectory;
    }
    std::map<std::string, bool> leftOut;
    for (std::size_t k = 0; k < exactNames.size(); ++k) {
        if (!nameTaken[k] && sledIsOneComponent(exactNames[k]) && !listed.contains(exactNames[k])) {
            leftOut.emplace(exactNames[k], folderLine[k]);
        }
    }
    for (const auto& [name, isDirectory] : leftOut) {
        listing.skipped.push_back({name, childPath(parentPath, name), isDirectory, sledChangingItemReason(),
                                   SledSkippedEntry::Why::changing});
    }
    return listing;
}
