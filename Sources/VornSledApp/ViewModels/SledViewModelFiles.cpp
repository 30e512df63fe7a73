/*
 * Carries out the file actions of the two-pane browser: making a folder, deleting the selection,
 * renaming, copying a signed link, and opening and saving a quick preview. Each action gathers
 * what it needs on the GUI thread (the place, the entries and a copy of the connection profiles).
 * It runs the storage call through background and passes the outcome back through onGUI. There a
 * failure becomes an error toast, and a success refreshes the panes showing that place. The
 * preview keeps its source place and entry, a generation counter and the file as read, so a later
 * save writes to the file that was opened and only the newest preview updates the sheet.
 */
#include "SledViewModel.h"

#include "LANNetworkHelpers.h"
#include "S3R2StorageProvider.h"
#include "SledError.h"
#include "SledQuickPreviewService.h"
#include "VornChecksum.h"
#include "VornLocalizationStore.h"

#include <QPointer>

namespace {

// Puts exactly one slash between folder and name: "/a/" with "b" and "/a" with "b" both give
// "/a/b", and an empty folder gives "/b".
std::string childPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// The folder an entry lives in, from its own path.
std::string folderOf(const std::string& path) {
    // Trailing slashes are stripped, but a lone "/" is kept, so "/a/b/" gives "/a" just as "/a/b"
    // does.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const auto slash = trimmed.rfind('/');
    // A bare name or an entry directly under the root belongs to "/": both "b" and "/b" give "/".
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return trimmed.substr(0, slash);
}

}  // namespace

void SledViewModel::createFolder(const std::string& name, PaneBrowserState* pane) {
    // The name is sanitized before it is joined, so the path and the toast use the name actually
    // created rather than the one typed.
    const std::string sanitized = LANNetworkHelpers::sanitizeIncomingFileName(name);
    const SledPanePlace place = pane->place();
    const std::string path = childPath(place.path, sanitized);
    // The worker captures its own copy of the profiles and never reads the member.
    const std::vector<ConnectionProfile> profiles = profiles_;
    background([this, place, path, sanitized, profiles](std::stop_token stop) {
        std::optional<std::string> failure;
        try {
            // Any exception from building the provider or from creating the folder ends up as the
            // toast text.
            makeProvider(place.endpoint, profiles)->createNewDirectory(path, stop);
        } catch (...) {
            failure = describe(std::current_exception());
        }
        onGUI([this, place, sanitized, failure] {
            if (failure) {
                showToast(*failure, true);
                return;
            }
            refreshPanesShowing(place);
            showToast(vornText("Folder created: " + sanitized, "Klasör oluşturuldu: " + sanitized, std::nullopt,
                               language_));
        });
    });
}

void SledViewModel::deleteSelected(PaneBrowserState* pane) {
    // With nothing selected this returns silently, before the listing checks can object.
    if (pane->selectedPaths().empty()) {
        return;
    }
    // The listed place is dereferenced below only once this check has passed.
    if (!requireCurrentListing(pane)) {
        return;
    }
    // An incomplete listing refuses the whole deletion rather than deleting part of what was
    // selected.
    if (pane->isListingIncomplete()) {
        showToast(t("This folder could not be listed completely, so nothing is deleted from it.",
                    "Bu klasör tam listelenemediği için içinden hiçbir şey silinmez."),
                  true);
        return;
    }
    const std::vector<SledFileEntry> entries = pane->selectedEntries();
    if (entries.empty()) {
        return;
    }
    // The entries are deleted where they were listed, whatever the pane shows meanwhile.
    const SledPanePlace place = *pane->listedPlace();
    const std::vector<ConnectionProfile> profiles = profiles_;
    // The QPointer goes null if the pane is destroyed before the worker finishes, so the GUI
    // callback tests it before touching the pane.
    QPointer<PaneBrowserState> target(pane);
    background([this, target, place, entries, profiles](std::stop_token stop) {
        std::optional<std::string> failure;
        try {
            auto provider = makeProvider(place.endpoint, profiles);
            // Entries are deleted in selection order. The first failure throws out of the loop, so
            // later entries stay untouched and only that error is shown.
            for (const SledFileEntry& entry : entries) {
                provider->deleteItem(entry.path, entry.isDirectory, stop);
            }
        } catch (...) {
            failure = describe(std::current_exception());
        }
        onGUI([this, target, place, count = entries.size(), failure] {
            if (failure) {
                showToast(*failure, true);
                return;
            }
            // The selection is cleared only while the pane still shows the place the deletion ran
            // against. A pane that has moved elsewhere keeps its new selection.
            if (target && target->place() == place) {
                target->setSelectedPaths({});
            }
            refreshPanesShowing(place);
            const std::string number = std::to_string(count);
            // The count is the number of entries sent for deletion: three entries read "Deleted 3
            // item(s)".
            showToast(vornText("Deleted " + number + " item(s)", number + " öğe silindi", std::nullopt, language_));
        });
    });
}

void SledViewModel::renameEntry(const SledFileEntry& entry, const std::string& newName, PaneBrowserState* pane) {
    // An unchanged name returns before requireCurrentListing, so renaming a file to its own name
    // does nothing at all.
    if (LANNetworkHelpers::sanitizeIncomingFileName(newName) == entry.name) {
        return;
    }
    if (!requireCurrentListing(pane)) {
        return;
    }
    renameEntry(entry, newName, *pane->listedPlace());
}

void SledViewModel::renameEntry(const SledFileEntry& entry, const std::string& newName, const SledPanePlace& listedAt) {
    // The name is sanitized here again, so callers that reach this overload directly get the same
    // no-op check.
    const std::string sanitized = LANNetworkHelpers::sanitizeIncomingFileName(newName);
    if (sanitized == entry.name) {
        return;
    }
    const SledPanePlace place = listedAt;
    // The entry moves within its own folder on the storage it was listed from.
    const std::string newPath = childPath(folderOf(entry.path), sanitized);
    const std::vector<ConnectionProfile> profiles = profiles_;
    background([this, place, entry, newPath, sanitized, profiles](std::stop_token stop) {
        std::optional<std::string> failure;
        try {
            makeProvider(place.endpoint, profiles)->renameItem(entry.path, newPath, entry.isDirectory, stop);
        } catch (...) {
            failure = describe(std::current_exception());
        }
        onGUI([this, place, entry, newPath, sanitized, failure] {
            if (failure) {
                showToast(*failure, true);
                return;
            }
            // The renamed entry stays (or becomes) selected where its folder is shown.
            for (PaneBrowserState* shown : {leftPane_, rightPane_}) {
                if (shown->place() == place) {
                    std::set<std::string> selection = shown->selectedPaths();
                    selection.erase(entry.path);
                    selection.insert(newPath);
                    shown->setSelectedPaths(selection);
                }
            }
            refreshPanesShowing(place);
            showToast(vornText("Renamed '" + entry.name + "' → '" + sanitized + "'",
                               "Yeniden adlandırıldı: '" + entry.name + "' → '" + sanitized + "'", std::nullopt,
                               language_));
        });
    });
}

bool SledViewModel::supportsPresignedURL(const PaneEndpoint& endpoint) const {
    // Local endpoints never offer links. A remote one does only when its profile is found and is
    // not SFTP, and a missing profile gives false.
    if (endpoint.isLocal()) {
        return false;
    }
    const ConnectionProfile* profile = findProfile(*endpoint.profileID());
    return profile != nullptr && profile->kind != ConnectionProtocolKind::sftp;
}

void SledViewModel::copyPresignedURL(const SledFileEntry& entry, PaneBrowserState* pane,
                                     std::int64_t expiresInSeconds) {
    // Folders get no link, and the call returns without a toast.
    if (entry.isDirectory) {
        return;
    }
    const SledPanePlace place = pane->place();
    const std::vector<ConnectionProfile> profiles = profiles_;
    background([this, place, entry, expiresInSeconds, profiles](std::stop_token) {
        std::optional<std::string> failure;
        std::optional<std::string> link;
        bool unsupported = false;
        try {
            auto provider = makeProvider(place.endpoint, profiles);
            // Only the S3/R2 provider can sign. Any other provider sets unsupported, which is
            // shown as an error toast of its own rather than as a failure.
            if (auto* objectStore = dynamic_cast<S3R2StorageProvider*>(provider.get())) {
                link = objectStore->generatePresignedDownloadURL(entry.path, expiresInSeconds, vornDateNow());
            } else {
                unsupported = true;
            }
        } catch (...) {
            failure = describe(std::current_exception());
        }
        onGUI([this, entry, expiresInSeconds, failure, link, unsupported] {
            if (failure) {
                showToast(*failure, true);
                return;
            }
            if (unsupported) {
                showToast(t("Signed share links are available on AWS S3 & Cloudflare R2 connections.",
                            "İmzalı paylaşım linkleri AWS S3 ve Cloudflare R2 bağlantılarında desteklenir."),
                          true);
                return;
            }
            environment_.clipboard->setText(*link);
            // The label buckets the expiry: up to 3600 seconds reads "1 hour", up to 86400 reads
            // "24 hours", and anything longer reads "7 days". So 7200 is labelled "24 hours".
            const std::string label = expiresInSeconds <= 3600    ? t("1 hour", "1 saat")
                                      : expiresInSeconds <= 86400 ? t("24 hours", "24 saat")
                                                                  : t("7 days", "7 gün");
            showToast(vornText("Copied signed S3/R2 URL (" + label + "): " + entry.name,
                               "İmzalı S3/R2 linki kopyalandı (" + label + "): " + entry.name, std::nullopt,
                               language_));
        });
    });
}

void SledViewModel::setPreviewState(bool loading, std::optional<SledFilePreviewResult> result,
                                    std::optional<std::string> error) {
    // Each field is assigned and signalled only when it differs, so repeating a state emits
    // nothing. The result changes before the error, and the error before the loading flag.
    if (result != previewResult_) {
        previewResult_ = std::move(result);
        emit previewResultChanged();
    }
    if (error != previewError_) {
        previewError_ = std::move(error);
        emit previewErrorChanged();
    }
    if (loading != isLoadingPreview_) {
        isLoadingPreview_ = loading;
        emit isLoadingPreviewChanged();
    }
}

void SledViewModel::setPreviewSaveError(std::optional<std::string> error) {
    // Signals only on a real change, like setPreviewState.
    if (error != previewSaveError_) {
        previewSaveError_ = std::move(error);
        emit previewSaveErrorChanged();
    }
}

void SledViewModel::openQuickPreview(const SledFileEntry& entry, PaneBrowserState* pane) {
    if (entry.isDirectory) {
        return;
    }
    if (!requireCurrentListing(pane)) {
        return;
    }
    // The file previewed is the one a later save writes to: its storage and path are fixed here.
    const SledPanePlace place = *pane->listedPlace();
    // The generation is raised before the worker starts, so a slower load from an earlier preview
    // is discarded when it lands.
    const std::uint64_t generation = ++previewGeneration_;
    previewSourcePlace_ = place;
    previewSourceEntry_ = entry;
    setShowingPreviewSheet(true);
    setPreviewSaveError(std::nullopt);
    // A save still running for the previous preview has its busy flag dropped here. Its own
    // callback later only clears the flag again and leaves this sheet alone.
    if (isSavingPreviewEdit_) {
        isSavingPreviewEdit_ = false;
        emit isSavingPreviewEditChanged();
    }
    // Loading turns on and the old result and error are cleared, so the sheet never shows the
    // previous file while the new one loads.
    setPreviewState(true, std::nullopt, std::nullopt);
    const std::vector<ConnectionProfile> profiles = profiles_;
    background([this, generation, place, entry, profiles](std::stop_token stop) {
        std::optional<SledFilePreviewResult> result;
        std::optional<std::string> failure;
        try {
            result = SledQuickPreviewService::loadPreview(entry, *makeProvider(place.endpoint, profiles), stop);
        } catch (...) {
            failure = describe(std::current_exception());
        }
        onGUI([this, generation, result, failure] {
            if (generation != previewGeneration_) {
                return;  // another preview opened since: its result is the one shown
            }
            setPreviewState(false, result, failure);
        });
    });
}

void SledViewModel::saveEditedPreviewText(const std::string& text, std::function<void(bool)> done) {
    // Without a source set by openQuickPreview there is nothing to write to, and done is called
    // with false when it is given.
    if (!previewSourcePlace_ || !previewSourceEntry_) {
        if (done) {
            done(false);
        }
        return;
    }
    // The generation is read, not raised: the save belongs to the preview open now, and another
    // preview opened meanwhile is not overwritten by its outcome.
    const std::uint64_t generation = previewGeneration_;
    const SledPanePlace place = *previewSourcePlace_;
    const SledFileEntry entry = *previewSourceEntry_;
    // The file as this sheet read it: a save over anything else would destroy a change nobody saw.
    const std::optional<SledFilePreviewResult> openedAs = previewResult_;
    setPreviewSaveError(std::nullopt);
    isSavingPreviewEdit_ = true;
    emit isSavingPreviewEditChanged();
    const std::vector<ConnectionProfile> profiles = profiles_;
    const std::string changedText =
        t("The file changed since the preview opened, so your edit was not saved. Your text is still here: copy "
          "it out before you reopen the preview to see the new version.",
          "Dosya önizleme açıldıktan sonra değişti, bu yüzden düzenlemeniz kaydedilmedi. Metniniz hâlâ burada: yeni "
          "sürümü görmek için önizlemeyi yeniden açmadan önce onu kopyalayın.");
    background([this, generation, place, entry, text, profiles, done, openedAs, changedText](std::stop_token stop) {
        std::optional<SledFilePreviewResult> saved;
        std::optional<std::string> failure;
        bool verified = false;
        try {
            // With no content read (still loading, or the load failed) there is nothing to compare
            // against, so the save is refused with the changed-file text.
            if (!openedAs) {
                throw SledPreviewChangedError("no preview was read");
            }
            auto provider = makeProvider(place.endpoint, profiles);
            // The content as read is handed to the service, and a SledPreviewChangedError it
            // throws is reported below with changedText.
            saved = SledQuickPreviewService::saveEditedText(text, entry, *provider, stop, &*openedAs);
            // The claim "verified" rests on reading the stored copy back and comparing digests.
            const SledFilePreviewResult reread = SledQuickPreviewService::loadPreview(entry, *provider, stop);
            // The save counts as verified only when the re-read digest, the digest the save
            // reported and the digest of the text itself all agree. A mismatch still counts as
            // saved, but it gives the warning toast and done(false).
            verified = reread.sha256Hex == saved->sha256Hex && saved->sha256Hex == VornSHA256::hexDigest(text);
            // The sheet then shows the copy read back, not the result the save returned.
            saved = reread;
        } catch (const SledPreviewChangedError&) {
            failure = changedText;
        } catch (...) {
            failure = describe(std::current_exception());
        }
        onGUI([this, generation, place, entry, saved, failure, verified, done] {
            isSavingPreviewEdit_ = false;
            emit isSavingPreviewEditChanged();
            if (failure) {
                // The error reaches the sheet only if this preview is still the open one. The
                // toast is shown either way.
                if (generation == previewGeneration_) {
                    setPreviewSaveError(failure);
                }
                showToast(*failure, true);
                if (done) {
                    done(false);
                }
                return;
            }
            if (generation == previewGeneration_) {
                setPreviewState(false, saved, std::nullopt);
            }
            // The panes are refreshed even when another preview has opened since, because the file
            // was written regardless.
            refreshPanesShowing(place);
            SledTransferRecord record;
            record.id = VornUUID::random();
            record.fileName = entry.name;
            record.sourceLabel = t("Inline Editor", "Satır İçi Editör");
            record.destinationLabel = endpointTitle(place.endpoint);
            // The save is logged as an already completed transfer: a local copy on this disk, an
            // upload elsewhere, with both byte counts set to the saved size.
            record.direction =
                place.endpoint.isLocal() ? SledTransferDirection::localCopy : SledTransferDirection::upload;
            record.status = SledTransferStatus::completed;
            record.totalBytes = saved->sizeBytes;
            record.transferredBytes = saved->sizeBytes;
            record.sha256Hex = saved->sha256Hex;
            record.isSHA256Verified = verified;
            record.createdAt = vornDateNow();
            record.completedAt = record.createdAt;
            insertTransferRecord(record);
            if (verified) {
                showToast(vornText("Saved & SHA-256 verified: " + entry.name,
                                   "Kaydedildi ve SHA-256 doğrulandı: " + entry.name, std::nullopt, language_));
            } else {
                showToast(vornText("Saved, but the stored copy did not match by SHA-256: " + entry.name,
                                   "Kaydedildi, ancak kayıtlı kopya SHA-256 ile eşleşmedi: " + entry.name,
                                   std::nullopt, language_),
                          true);
            }
            if (done) {
                // The caller gets the verification result, so a written file whose digests differ
                // is reported as false.
                done(verified);
            }
        });
    });
}
