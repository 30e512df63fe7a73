// The ListObjectsV2 reply reader of S3R2StorageProvider, on expat's event parser.

#include "S3R2StorageProvider.h"

#include "SledError.h"
#include "SledPathInside.h"
#include "VornLocalizationStore.h"
#include "VornUnicode.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <exception>

namespace {

// Feeding the parser in slices keeps each call within expat's int lengths whatever the input.
constexpr std::size_t parseSliceBytes = 1024 * 1024;

class ListingReader {
public:
    void startElement(std::string_view name) {
        if (page_.documentElement.empty()) page_.documentElement = name;
        buffer_.clear();
        if (name == "Contents" || name == "CommonPrefixes") {
            inContents_ = name == "Contents";
            inCommonPrefixes_ = !inContents_;
            key_ = S3R2StorageProvider::ListedKey{};
            key_.isCommonPrefix = inCommonPrefixes_;
        }
    }

    void characters(std::string_view text) { buffer_.append(text); }

    void endElement(std::string_view name) {
        // Keys, prefixes and tokens are taken exactly as sent ("x.txt " is not "x.txt"); only
        // numbers, flags, dates and tags are read past surrounding white space.
        std::string verbatim = std::move(buffer_);
        buffer_.clear();
        std::string text = VornUnicode::trimmed(verbatim);
        if (inContents_) {
            if (name == "Key") {
                key_.key = std::move(verbatim);
            } else if (name == "Size") {
                key_.sizeBytes = parseSize(text);
            } else if (name == "LastModified") {
                key_.modifiedAt = vornDateFromISO8601(text);
            } else if (name == "ETag") {
                std::string tag = withoutQuotes(text);
                key_.eTag = tag.empty() ? std::nullopt : std::optional<std::string>(std::move(tag));
            } else if (name == "Contents") {
                inContents_ = false;
                keys_.push_back(std::move(key_));
            }
        } else if (inCommonPrefixes_) {
            if (name == "Prefix") {
                key_.key = std::move(verbatim);
            } else if (name == "CommonPrefixes") {
                inCommonPrefixes_ = false;
                keys_.push_back(std::move(key_));
            }
        } else if (name == "IsTruncated") {
            page_.isTruncated = VornUnicode::lowercased(text) == "true";
        } else if (name == "NextContinuationToken") {
            // Blank is no token at all (the listing then stops as incomplete).
            page_.nextContinuationToken =
                text.empty() ? std::nullopt : std::optional<std::string>(std::move(verbatim));
        }
    }

    S3R2StorageProvider::ListObjectsV2Page takePage() { return std::move(page_); }
    std::vector<S3R2StorageProvider::ListedKey> takeKeys() { return std::move(keys_); }

private:
    // A size that is not a non-negative decimal counts as 0: a listing never shows a negative size.
    static std::int64_t parseSize(std::string_view text) {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0) return 0;
        return value;
    }

    static std::string withoutQuotes(std::string_view text) {
        const auto first = text.find_first_not_of('"');
        if (first == std::string_view::npos) return {};
        return std::string(text.substr(first, text.find_last_not_of('"') - first + 1));
    }

    S3R2StorageProvider::ListObjectsV2Page page_;
    std::vector<S3R2StorageProvider::ListedKey> keys_;
    bool inContents_ = false;
    bool inCommonPrefixes_ = false;
    std::string buffer_;
    S3R2StorageProvider::ListedKey key_;
};

// The key relative to the listed folder, or the whole key when it lies elsewhere.
std::string relativeName(const std::string& key, std::string_view currentPrefix) {
    if (key.starts_with(currentPrefix)) return key.substr(currentPrefix.size());
    return key;
}

SledFileEntry entryOf(const S3R2StorageProvider::ListedKey& key, std::string name) {
    SledFileEntry entry;
    entry.name = std::move(name);
    entry.path = "/" + key.key;
    entry.isDirectory = key.isCommonPrefix;
    if (!key.isCommonPrefix) {
        entry.sizeBytes = key.sizeBytes;
        entry.modifiedAt = key.modifiedAt;
        entry.eTag = key.eTag;
    }
    return entry;
}

// Every object under the prefix as it stands, markers included, in the order sent.
std::vector<SledFileEntry> flatEntries(const std::vector<S3R2StorageProvider::ListedKey>& keys,
                                       std::string_view currentPrefix) {
    std::vector<SledFileEntry> entries;
    for (const auto& key : keys) {
        if (key.isCommonPrefix || !key.key.starts_with(currentPrefix)) continue;
        SledFileEntry entry = entryOf(key, relativeName(key.key, currentPrefix));
        entry.isDirectory = entry.name.empty() || entry.name.ends_with('/');
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Ties a reader to one expat parser. Exceptions never cross expat's C frames: the first one is
// kept, the parser stopped, and the failure reported when the parse returns.
struct ParseSession {
    XML_Parser parser = nullptr;
    ListingReader reader;
    bool refused = false;
    std::exception_ptr failure;

    void stop() { XML_StopParser(parser, XML_FALSE); }

    template <typename Action>
    static void guarded(void* context, Action&& action) {
        auto& session = *static_cast<ParseSession*>(context);
        if (session.failure || session.refused) return;
        try {
            action(session);
        } catch (...) {
            session.failure = std::current_exception();
            session.stop();
        }
    }
};

void XMLCALL onStart(void* context, const XML_Char* name, const XML_Char**) {
    ParseSession::guarded(context, [&](ParseSession& session) { session.reader.startElement(name); });
}

void XMLCALL onEnd(void* context, const XML_Char* name) {
    ParseSession::guarded(context, [&](ParseSession& session) { session.reader.endElement(name); });
}

void XMLCALL onCharacters(void* context, const XML_Char* text, int length) {
    ParseSession::guarded(context, [&](ParseSession& session) {
        session.reader.characters(std::string_view(text, static_cast<std::size_t>(length)));
    });
}

// A listing has no use for a document type: refusing any declaration shuts out entity expansion
// (internal or external) before a single entity is defined.
void XMLCALL onDoctype(void* context, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& session = *static_cast<ParseSession*>(context);
    session.refused = true;
    session.stop();
}

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

S3R2StorageProvider::ListObjectsV2Page S3R2StorageProvider::parseListObjectsV2PageXML(std::string_view body,
                                                                                      std::string_view currentPrefix,
                                                                                      bool flat) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) throw std::bad_alloc();
    ParseSession session;
    session.parser = parser.get();
    XML_SetUserData(parser.get(), &session);
    XML_SetElementHandler(parser.get(), &onStart, &onEnd);
    XML_SetCharacterDataHandler(parser.get(), &onCharacters);
    XML_SetStartDoctypeDeclHandler(parser.get(), &onDoctype);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    bool parsed = true;
    std::size_t offset = 0;
    do {
        const std::size_t length = std::min(parseSliceBytes, body.size() - offset);
        const bool last = offset + length == body.size();
        if (XML_Parse(parser.get(), body.data() + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            parsed = false;
            break;
        }
        offset += length;
    } while (offset < body.size());

    if (session.failure) std::rethrow_exception(session.failure);
    if (!parsed || session.refused) throw SledError::xmlParseFailed();

    ListObjectsV2Page page = session.reader.takePage();
    const std::vector<ListedKey> keys = session.reader.takeKeys();
    page.keyCount = keys.size();
    if (flat) {
        page.entries = flatEntries(keys, currentPrefix);
    } else {
        SledListing listing = listingOfKeys(keys, currentPrefix);
        page.entries = std::move(listing.entries);
        page.skipped = std::move(listing.skipped);
        sortListing(page.entries);
    }
    return page;
}

SledListing S3R2StorageProvider::listingOfKeys(const std::vector<ListedKey>& keys, std::string_view currentPrefix) {
    SledListing listing;
    for (const ListedKey& key : keys) {
        if (key.key.empty() || key.key == currentPrefix) continue;  // the folder's own marker
        std::string name = relativeName(key.key, currentPrefix);
        if (key.isCommonPrefix) {
            if (name.ends_with('/')) name.pop_back();
        } else if (name.empty() || name.ends_with('/')) {
            continue;  // the marker of a deeper folder
        }
        // A key whose name here is not one path component is left out of the entries and kept
        // with its reason, so that a walk can report it instead of losing it or building a path
        // that leaves the folder it copies into.
        if (!sledIsOneComponent(name)) {
            SledSkippedEntry skipped;
            skipped.reason = vornText("The key '" + key.key + "' is not a single name in this folder; it is left out.",
                                      "'" + key.key + "' anahtarı bu klasörde tek bir ad değil; atlandı.");
            skipped.name = std::move(name);
            skipped.path = "/" + key.key;
            skipped.isDirectory = key.isCommonPrefix;
            listing.skipped.push_back(std::move(skipped));
            continue;
        }
        listing.entries.push_back(entryOf(key, std::move(name)));
    }
    return listing;
}

std::vector<SledFileEntry> S3R2StorageProvider::parseListObjectsV2XML(std::string_view body,
                                                                      std::string_view currentPrefix) {
    return parseListObjectsV2PageXML(body, currentPrefix).entries;
}
