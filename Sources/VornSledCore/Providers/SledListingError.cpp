/*
 * Builds each kind of listing error as one shared, immutable record of its kind, folder, offending
 * name, partial entries and English message. The factories fix the English text once, for what(),
 * while description() rebuilds the message in both languages from the stored fields each time it
 * is called. That way the user sees the interface language in force at that moment.
 */
#include "SledListingError.h"

#include "VornLocalizationStore.h"

namespace {

// Each text helper returns the Turkish wording when asked and the English otherwise; the folder
// and name are inserted as given, unquoted except for the name.
std::string tooLargeText(const std::string& folder, bool turkish) {
    return turkish ? "Liste çok büyük: " + folder : "Listing too large: " + folder;
}

std::string incompleteText(const std::string& folder, bool turkish) {
    return turkish ? "Liste eksik: " + folder : "Listing incomplete: " + folder;
}

std::string unsafeNameText(const std::string& folder, const std::string& name, bool turkish) {
    return turkish ? "Güvenli olmayan dosya adı '" + name + "', " + folder + " listesinde"
                   : "Unsafe file name '" + name + "' in the listing of " + folder;
}

std::string unreadableEntryText(const std::string& folder, const std::string& name, bool turkish) {
    return turkish ? "'" + name + "' öğesinin türü okunamıyor (" + folder + ")"
                   : "Cannot read what '" + name + "' is in " + folder;
}

std::string vanishedText(const std::string& folder, bool turkish) {
    return turkish ? "Klasör artık yok: " + folder : "The folder is no longer there: " + folder;
}

}  // namespace

SledListingError SledListingError::tooLarge(std::string folderPath, std::vector<SledFileEntry> entriesRead) {
    // The English text is taken before folderPath is moved into Data below; reversed, it would be
    // built from a moved-from string.
    std::string english = tooLargeText(folderPath, false);
    return SledListingError(std::make_shared<const Data>(
        Data{Kind::tooLarge, std::move(folderPath), {}, std::move(entriesRead), std::move(english)}));
}

SledListingError SledListingError::incomplete(std::string folderPath, std::vector<SledFileEntry> entriesRead) {
    std::string english = incompleteText(folderPath, false);
    return SledListingError(std::make_shared<const Data>(
        Data{Kind::incomplete, std::move(folderPath), {}, std::move(entriesRead), std::move(english)}));
}

SledListingError SledListingError::unsafeName(std::string folderPath, std::string name) {
    // unsafeName keeps the name but no entries, so entriesRead() is empty for it.
    std::string english = unsafeNameText(folderPath, name, false);
    return SledListingError(std::make_shared<const Data>(
        Data{Kind::unsafeName, std::move(folderPath), std::move(name), {}, std::move(english)}));
}

SledListingError SledListingError::unreadableEntry(std::string folderPath, std::string name,
                                                   std::vector<SledFileEntry> entriesRead) {
    std::string english = unreadableEntryText(folderPath, name, false);
    return SledListingError(std::make_shared<const Data>(Data{Kind::unreadableEntry, std::move(folderPath),
                                                              std::move(name), std::move(entriesRead),
                                                              std::move(english)}));
}

SledListingError SledListingError::vanished(std::string folderPath) {
    // vanished keeps only the folder: name and entriesRead stay empty.
    std::string english = vanishedText(folderPath, false);
    return SledListingError(
        std::make_shared<const Data>(Data{Kind::vanished, std::move(folderPath), {}, {}, std::move(english)}));
}

std::string SledListingError::description() const {
    // Both wordings are built from the stored fields and handed to vornText, which picks one; the
    // stored English text is not reused here.
    switch (data_->kind) {
    case Kind::tooLarge:
        return vornText(tooLargeText(data_->folderPath, false), tooLargeText(data_->folderPath, true));
    case Kind::incomplete:
        return vornText(incompleteText(data_->folderPath, false), incompleteText(data_->folderPath, true));
    case Kind::unsafeName:
        return vornText(unsafeNameText(data_->folderPath, data_->name, false),
                        unsafeNameText(data_->folderPath, data_->name, true));
    case Kind::unreadableEntry:
        return vornText(unreadableEntryText(data_->folderPath, data_->name, false),
                        unreadableEntryText(data_->folderPath, data_->name, true));
    case Kind::vanished:
        return vornText(vanishedText(data_->folderPath, false), vanishedText(data_->folderPath, true));
    }
    // Reached only for a Kind value outside the enumerators, which falls back to the English
    // message.
    return data_->english;
}
