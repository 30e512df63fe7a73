/*
 * Ties two file-browsing panes, the stored profiles and settings, bookmarks, toasts and the LAN
 * server and discovery to a Qt interface. Work that may block (listings, keyring reads, cleanup of
 * leftovers) runs on `workers_` through `background`, which hands each job the model's shared stop
 * token, and its result comes back through `onGUI`, queued to this object. Each pane listing
 * carries a generation number, so a late result cannot overwrite a newer one. Providers are built
 * per job from a copy of the profiles, with secrets read from the keyring on `keyringLane_`.
 * Settings changes pass through `saveSettings`, which keeps the model showing what the store
 * holds.
 */
#include "SledViewModel.h"

#include "LANNetworkHelpers.h"
#include "LocalFileProvider.h"
#include "S3R2StorageProvider.h"
#include "SFTPStorageProvider.h"
#include "SledError.h"
#include "SledImageProbe.h"
#include "SledLandingRecords.h"
#include "SledListingError.h"
#include "SledPreviewImage.h"
#include "VornKeychainStore.h"
#include "VornLocalizationStore.h"
#include "VornSystemErrorText.h"
#include "VornTaskCancelled.h"
#include "VornUnicode.h"
#include "VornXDG.h"

#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

// Decodes preview images with QtGui's reader: the bytes count as an image only when they decode
// whole within the preview's memory limit.
std::optional<SledImagePixelSize> probeImage(std::span<const std::byte> bytes) {
    // A null image stands for bytes that are no image as well as for bytes the decoder refused;
    // either way the probe answers nothing.
    const QImage image = sledDecodePreviewImage(bytes);
    if (image.isNull()) {
        return std::nullopt;
    }
    return SledImagePixelSize{image.width(), image.height()};
}

// Trailing slashes go first (a lone "/" stays), then everything from the last slash on. For
// example "/a/b/" becomes "/a/b" and then "/a"; "/a", "a" and "//" all give "/".
std::string parentFolder(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return trimmed.substr(0, slash);
}

// Trailing slashes go as in parentFolder, then the text after the last slash is kept. For example
// "/a/b/" gives "b"; "/" trims to "/", leaves an empty name and so gives "/".
std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const auto slash = trimmed.rfind('/');
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return name.empty() ? "/" : name;
}

}  // namespace

// No value means the stored secret stays as it is. An unedited field saves nothing; an edited one
// saves what was typed, even an empty text, unless it is empty and the stored secret was not
// looked up or could not be read.
std::optional<std::string> SledSecretLookup::secretToSave(const std::optional<SledSecretLookup>& lookup, bool edited,
                                                          const std::string& typed) {
    if (!edited) {
        return std::nullopt;
    }
    if (typed.empty() && (!lookup || lookup->state == State::unreadable)) {
        // Emptying a field whose stored secret was never read would delete a secret nobody saw.
        return std::nullopt;
    }
    return typed;
}

SledViewModel::SledViewModel(SledModelEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), keyringLane_(environment_.keyringDeadline),
      lanClient_(environment_.lanClientSession),
      language_(VornLanguage::current()), workerLanguage_(language_.value()), transferList_(this),
      receivedFileList_(&sledDescribeReceivedFile, this), clipboardList_(&sledDescribeClipboardMessage, this),
      peerList_(&sledDescribePeer, this), sharedFileList_(&sledDescribeSharedFile, this),
      syncPlanList_(&sledDescribePlanItem, this) {
    // The image probe is process-wide: it is installed once however many models are built, and
    // only when none is installed yet.
    static std::once_flag probeInstalled;
    std::call_once(probeInstalled, [] {
        if (!SledImageProbe::isInstalled()) {
            SledImageProbe::install(&probeImage);
        }
    });
    // An environment may bring its own clipboard, revealer and credentials; only the missing ones
    // get the desktop versions.
    if (!environment_.clipboard) {
        environment_.clipboard = std::make_shared<SledSystemClipboard>();
    }
    if (!environment_.revealer) {
        environment_.revealer = std::make_shared<SledDesktopRevealer>();
    }
    if (!environment_.credentials) {
        environment_.credentials = std::make_shared<SledKeyringCredentials>();
    }
    // Transfers hold a worker for a whole batch; listings and keyring calls must not queue behind
    // them.
    workers_.setMaxThreadCount(32);
    // An idle worker thread is kept for 30,000 ms before it exits.
    workers_.setExpiryTimeout(30'000);
    // What an earlier run killed while it copied left in the folders it wrote goes now, off this
    // thread: those folders may be mounts slow to answer.
    workers_.start([] { sledRemoveRecordedLeftovers(); });
    // With one thread, LAN jobs run one at a time in the order they were queued.
    lanQueue_.setMaxThreadCount(1);
    toastTimer_.setSingleShot(true);
    toastTimer_.setInterval(toastMilliseconds);
    connect(&toastTimer_, &QTimer::timeout, this, [this] {
        // The check keeps a timeout that finds the message already gone from emitting a change.
        if (toastMessage_) {
            toastMessage_.reset();
            emit toastMessageChanged();
        }
    });

    localLANIP_ = LANNetworkHelpers::primaryLANIPv4();
    repository_ = std::make_unique<SledProfileRepository>(environment_.dataFolder);
    // The profiles and settings are copied from one snapshot, so both come from the same state of
    // the store.
    const SledStoreSnapshot snapshot = repository_->currentSnapshot();
    profiles_ = snapshot.profiles;
    settings_ = snapshot.settings;

    const std::string home = environment_.leftStartPath.value_or(VornXDG::home().string());
    std::string downloads;
    if (environment_.rightStartPath) {
        downloads = *environment_.rightStartPath;
    } else {
        std::error_code error;
        const std::filesystem::path folder = VornXDG::downloads();
        // An error from is_directory counts as no folder, so the right pane falls back to home.
        downloads = std::filesystem::is_directory(folder, error) ? folder.string() : VornXDG::home().string();
    }
    // Both panes are children of the model, so Qt deletes them with it.
    leftPane_ = new PaneBrowserState(PaneEndpoint::local(), home, this);
    rightPane_ = new PaneBrowserState(PaneEndpoint::local(), downloads, this);
    // A plan belongs to the folders it compared: it stops being runnable the moment a pane moves.
    for (PaneBrowserState* pane : {leftPane_, rightPane_}) {
        connect(pane, &PaneBrowserState::endpointChanged, this, &SledViewModel::updateSyncPlanState);
        connect(pane, &PaneBrowserState::currentPathChanged, this, &SledViewModel::updateSyncPlanState);
    }

    // The server is built with the saved settings; it is started by startLANServices, not here.
    lanServer_ = std::make_unique<LANSledServer>(settings_.lanDeviceName, settings_.lanDownloadDirectory,
                                                 settings_.lanRequirePIN, settings_.lanPIN);
    lanDiscovery_ = std::make_unique<LANPeerDiscovery>();

    refresh(leftPane_);
    refresh(rightPane_);
    if (environment_.startLANServicesOnLaunch) {
        startLANServices();
    }
}

SledViewModel::~SledViewModel() {
    // Stop is requested before any wait, so jobs that watch their token can end early instead of
    // running to completion.
    stopSource_.request_stop();
    lanQueue_.waitForDone();
    // Nothing may report into a model being torn down: discovery and the server stop first, then
    // the work in flight (told to stop) is waited for.
    lanDiscovery_->stop();
    lanServer_->stop();
    workers_.waitForDone();
}

SledViewModel& SledViewModel::shared() {
    // The instance is built on first call and never deleted, so its destructor does not run at
    // process exit.
    static SledViewModel* const instance = new SledViewModel();
    return *instance;
}

void SledViewModel::background(std::function<void(std::stop_token)> work) {
    // Every job gets a token of the same stop source, so the one request in the destructor reaches
    // all of them.
    std::stop_token token = stopSource_.get_token();
    workers_.start([work = std::move(work), token] { work(token); });
}

void SledViewModel::onGUI(std::function<void()> apply) {
    // Posted to this object: Qt drops the call when the object is gone before it runs, and the
    // destructor waits for every worker, so `this` is valid while a worker posts.
    QMetaObject::invokeMethod(this, std::move(apply), Qt::QueuedConnection);
}

std::string SledViewModel::describe(const std::exception_ptr& error) const {
    // Runs on workers, so it reads the atomic copy of the language rather than language_.
    const VornLanguage language(workerLanguage_.load());
    try {
        std::rethrow_exception(error);
    } catch (const SledError& sledError) {
        return sledError.description(language);
    } catch (const SledListingError& listingError) {
        return listingError.description();
    } catch (const SledChangedSinceListed&) {
        return sledChangedSinceListedText(language);
    } catch (const SledKeyringTimeout&) {
        return vornText("The system keyring did not answer", "Sistem anahtarlığı yanıt vermedi", std::nullopt,
                        language);
    } catch (const VornTaskCancelled&) {
        return SledError::cancelled().description(language);
    } catch (const std::filesystem::filesystem_error& fileError) {
        // For example, a missing file gives the system text for ENOENT followed by ": " and the
        // first path.
        std::string text = vornSystemErrorText(fileError.code(), language);
        if (!fileError.path1().empty()) {
            text += ": " + fileError.path1().string();
        }
        return text;
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return vornText("Unknown error", "Bilinmeyen hata", std::nullopt, language);
    }
}

// --- State ----------------------------------------------------------------------------------------

void SledViewModel::setActiveTab(SledWorkspaceTab tab) {
    // Each setter emits its signal only on a real change, so bindings are not re-evaluated for an
    // equal value.
    if (tab != activeTab_) {
        activeTab_ = tab;
        emit activeTabChanged();
    }
}

void SledViewModel::setShowingProfileSheet(bool showing) {
    if (showing != showingProfileSheet_) {
        showingProfileSheet_ = showing;
        emit showingProfileSheetChanged();
    }
}

void SledViewModel::setShowingSyncSheet(bool showing) {
    if (showing != showingSyncSheet_) {
        showingSyncSheet_ = showing;
        emit showingSyncSheetChanged();
    }
}

void SledViewModel::setSyncMode(SyncDirectionMode mode) {
    if (mode != syncMode_) {
        syncMode_ = mode;
        emit syncModeChanged();
    }
}

void SledViewModel::setSyncDeleteOrphans(bool on) {
    if (on != syncDeleteOrphans_) {
        syncDeleteOrphans_ = on;
        emit syncDeleteOrphansChanged();
    }
}

void SledViewModel::setSyncIncludeSubfolders(bool on) {
    if (on != syncIncludeSubfolders_) {
        syncIncludeSubfolders_ = on;
        emit syncIncludeSubfoldersChanged();
    }
}

void SledViewModel::setShowingPreviewSheet(bool showing) {
    if (showing != showingPreviewSheet_) {
        showingPreviewSheet_ = showing;
        emit showingPreviewSheetChanged();
    }
}

// --- Texts, language, toasts ----------------------------------------------------------------------

std::string SledViewModel::t(std::string_view en, std::string_view tr) const {
    // Reads language_ directly, unlike describe, which uses the atomic copy meant for workers.
    return vornText(en, tr, std::nullopt, language_);
}

void SledViewModel::setLanguage(VornLanguage language) {
    if (language != language_) {
        language_ = language;
        // Kept in step with language_ so that descriptions made on workers follow the switch.
        workerLanguage_.store(language.value());
        emit languageChanged();
    }
    // Called even when the language is unchanged, so the process-wide current language is
    // realigned with the model.
    VornLanguage::setCurrent(language);
}

void SledViewModel::toggleLanguage() {
    // English flips to Turkish; any other language, Turkish included, goes to English.
    setLanguage(language_ == VornLanguage::en ? VornLanguage::tr : VornLanguage::en);
}

void SledViewModel::showToast(const std::string& message, bool isError) {
    // The newest toast always gets its full time; an older one's dismissal is cancelled here.
    toastTimer_.stop();
    if (toastMessage_ != message) {
        toastMessage_ = message;
        emit toastMessageChanged();
    }
    if (toastIsError_ != isError) {
        toastIsError_ = isError;
        emit toastIsErrorChanged();
    }
    toastTimer_.start();
    // Emitted on every call, even when the text and kind are unchanged, so the same message shown
    // twice can still be presented again.
    emit toastShown();
}

void SledViewModel::copyText(const std::string& text, const std::string& label) {
    environment_.clipboard->setText(text);
    showToast(vornText("Copied " + label, label + " kopyalandı", std::nullopt, language_));
}

void SledViewModel::revealPathInFinder(const std::string& path) {
    std::error_code error;
    // symlink_status counts a dangling link as existing; a lookup error gives a status of nothing,
    // and nothing is revealed.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        environment_.revealer->reveal(path);
    }
}

void SledViewModel::clearCompletedTransfers() {
    // Completed and cancelled records go; every other status stays listed.
    const int removed = transferList_.removeRecordsIf([](const SledTransferRecord& record) {
        return record.status == SledTransferStatus::completed || record.status == SledTransferStatus::cancelled;
    });
    if (removed > 0) {
        emit transfersChanged();
    }
}

void SledViewModel::refreshBothPanes() {
    refresh(leftPane_);
    refresh(rightPane_);
}

void SledViewModel::openSyncPreview() {
    setShowingSyncSheet(true);
    // The sheet is shown before the plan is computed, so it is open while the computation runs.
    recomputeSyncPlan();
}

void SledViewModel::openNewProfileSheet() {
    // A profile being edited is dropped first, so the sheet opens empty for a new profile.
    if (editingProfile_) {
        editingProfile_.reset();
        emit editingProfileChanged();
    }
    setShowingProfileSheet(true);
}

// --- Panes ----------------------------------------------------------------------------------------

const ConnectionProfile* SledViewModel::findProfile(const VornUUID& id) const {
    // The pointer points into profiles_ and stays valid only until profiles_ is replaced or
    // changed.
    for (const ConnectionProfile& profile : profiles_) {
        if (profile.id == id) {
            return &profile;
        }
    }
    return nullptr;
}

std::shared_ptr<SledStorageProvider> SledViewModel::provider(const PaneEndpoint& endpoint) const {
    return makeProvider(endpoint, profiles_);
}

std::shared_ptr<SledStorageProvider> SledViewModel::makeProvider(const PaneEndpoint& endpoint,
                                                                 const std::vector<ConnectionProfile>& profiles,
                                                                 const std::shared_ptr<SFTPActionLogins>& action) const {
    std::shared_ptr<SledStorageProvider> made = makeProviderOf(endpoint, profiles);
    if (auto* sftp = dynamic_cast<SFTPStorageProvider*>(made.get())) {
        // Providers built with the same action share its login state; without one, each gets its
        // own.
        sftp->action = action ? action : std::make_shared<SFTPActionLogins>();
    }
    return made;
}

std::shared_ptr<SledStorageProvider> SledViewModel::makeProviderOf(const PaneEndpoint& endpoint,
                                                                   const std::vector<ConnectionProfile>& profiles) const {
    // A factory may return null for an endpoint, and then the plain local provider is used.
    if (endpoint.isLocal()) {
        if (environment_.providerFactory) {
            if (auto made = environment_.providerFactory(endpoint, nullptr, std::nullopt)) {
                return made;
            }
        }
        return std::make_shared<LocalFileProvider>();
    }
    const ConnectionProfile* profile = nullptr;
    // The profile is looked up in the list given, which for a background job is the copy it took,
    // not profiles_.
    for (const ConnectionProfile& candidate : profiles) {
        if (candidate.id == *endpoint.profileID()) {
            profile = &candidate;
            break;
        }
    }
    if (profile == nullptr) {
        throw SledError::invalidProfile(vornText("Profile not found", "Profil bulunamadı"));
    }
    // A key or the agent logs in without a secret: asking the keyring would only add a wait on a
    // daemon that may not answer.
    std::optional<std::string> secret;
    // Object storage always needs a secret, SFTP only for password login.
    if (isObjectStorage(profile->kind) || profile->sftpAuthMethod == SFTPAuthMethod::password) {
        const std::shared_ptr<SledCredentialAccess> credentials = environment_.credentials;
        const VornUUID id = profile->id;
        // The keyring load runs on keyringLane_, and the caller waits for it with the model's stop
        // token.
        secret = keyringLane_.submit([credentials, id] { return credentials->load(id); })
                     .wait(stopSource_.get_token());
    }
    // A password SFTP profile may go on without a secret; object storage may not, and an empty
    // secret counts as missing.
    if (isObjectStorage(profile->kind) && (!secret || secret->empty())) {
        throw SledError::missingCredential("Secret Access Key");
    }
    if (environment_.providerFactory) {
        // The factory sees the profile and the secret; a null result falls through to the built-in
        // providers.
        if (auto made = environment_.providerFactory(endpoint, profile, secret)) {
            return made;
        }
    }
    if (isObjectStorage(profile->kind)) {
        return std::make_shared<S3R2StorageProvider>(*profile, *secret);
    }
    return std::make_shared<SFTPStorageProvider>(*profile, secret);
}

std::string SledViewModel::endpointTitle(const PaneEndpoint& endpoint) const {
    if (endpoint.isLocal()) {
        return t("This Computer", "Bu Bilgisayar");
    }
    const ConnectionProfile* profile = findProfile(*endpoint.profileID());
    // A profile deleted since the endpoint was chosen still gets a title.
    return profile != nullptr ? profile->name : t("Remote", "Uzak");
}

void SledViewModel::selectEndpoint(const PaneEndpoint& endpoint, PaneBrowserState* pane) {
    std::string path;
    if (endpoint.isLocal()) {
        path = VornXDG::home().string();
    } else {
        const ConnectionProfile* profile = findProfile(*endpoint.profileID());
        // Typed into the profile form, so trimmed as a typed path is.
        path = profile != nullptr ? VornUnicode::trimmed(profile->initialRemotePath) : std::string();
        // An empty or blank start path opens the remote root.
        if (path.empty()) {
            path = "/";
        }
    }
    pane->setPlace(endpoint, path);
    pane->setSelectedPaths({});
    refresh(pane);
}

void SledViewModel::refresh(PaneBrowserState* pane) { listPane(pane, nullptr); }

void SledViewModel::listPane(PaneBrowserState* pane, const std::shared_ptr<SFTPActionLogins>& action) {
    pane->setLoading(true);
    pane->setErrorMessage(std::nullopt);
    // The generation is raised on the GUI thread before the job starts. For example, if two
    // refreshes take 4 and then 5 and the result for 4 lands after the one for 5, it is dropped.
    const std::uint64_t generation = ++pane->listingGeneration_;
    const SledPanePlace place = pane->place();
    // A copy of the profiles, so the job never reads profiles_ while the GUI thread may change it.
    const std::vector<ConnectionProfile> profiles = profiles_;
    // QPointer turns null when the pane is deleted, which the result checks before touching it.
    QPointer<PaneBrowserState> target(pane);
    background([this, target, generation, place, profiles, action](std::stop_token stop) {
        std::vector<SledFileEntry> entries;
        bool incomplete = false;
        std::optional<std::string> failure;
        try {
            entries = makeProvider(place.endpoint, profiles, action)->listDirectory(place.path, stop);
        } catch (const SledListingError& error) {
            // A partial listing keeps the entries read so far and still reports its error.
            if (error.isPartialListing()) {
                entries = error.entriesRead();
                incomplete = true;
            }
            failure = error.description();
        } catch (...) {
            failure = describe(std::current_exception());
        }
        // The rows the list shows, copied here rather than on the GUI thread.
        std::deque<SledFileEntry> rows(entries.begin(), entries.end());
        onGUI([this, target, generation, place, entries = std::move(entries), rows = std::move(rows), incomplete,
               failure]() mutable {
            if (!target || generation != target->listingGeneration_) {
                // A newer listing was asked for: this one must not replace it, whenever it lands.
                return;
            }
            // A full or partial result is shown; a failure keeps the old listing only when it was
            // of this same place.
            if (!failure || incomplete) {
                target->applyListing(std::move(entries), place, incomplete, std::move(rows));
            } else if (!target->listedPlace() || !(*target->listedPlace() == place)) {
                // Nothing of another place may stay on show under this place's name.
                target->forgetListing();
            }
            // Set in every case, so a success clears the error of an earlier attempt.
            target->setErrorMessage(failure);
            target->setLoading(false);
        });
    });
}

void SledViewModel::openDirectory(const SledFileEntry& entry, PaneBrowserState* pane) {
    // Only folders can be entered; for anything else the pane stays as it is.
    if (!entry.isDirectory) {
        return;
    }
    pane->setPlace(pane->endpoint(), entry.path);
    pane->setSelectedPaths({});
    refresh(pane);
}

void SledViewModel::navigateUp(PaneBrowserState* pane) {
    const std::string& path = pane->currentPath();
    // An empty path or the root has no parent, so nothing changes.
    if (path.empty() || path == "/") {
        return;
    }
    // For example, "/a/b" goes to "/a", and "/a" goes to "/".
    pane->setPlace(pane->endpoint(), parentFolder(path));
    pane->setSelectedPaths({});
    refresh(pane);
}

void SledViewModel::openTypedPath(const std::string& typed, PaneBrowserState* pane) {
    // The pane's own path came from a listing and names that folder exactly ("Backup " is not
    // "Backup"); anything else was typed, and white space around it was not meant.
    const std::string path = typed == pane->currentPath() ? typed : VornUnicode::trimmed(typed);
    // A path must be absolute; a NUL inside it would cut it short when it reaches C calls.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        showToast(t("Type a full path that starts with /.", "/ ile başlayan tam bir yol yazın."), true);
        return;
    }
    if (path != pane->currentPath()) {
        pane->setPlace(pane->endpoint(), path);
        pane->setSelectedPaths({});
    }
    // A path equal to the current one still reloads the pane.
    refresh(pane);
}

void SledViewModel::swapPanes() {
    const SledPanePlace left = leftPane_->place();
    const SledPanePlace right = rightPane_->place();
    leftPane_->setPlace(right.endpoint, right.path);
    rightPane_->setPlace(left.endpoint, left.path);
    refresh(leftPane_);
    refresh(rightPane_);
    // A plan that is not being computed is left as it is; updateSyncPlanState, connected to the
    // panes' changes, covers it.
    if (isComputingSyncPlan_) {
        // The plan under way compares the sides as they were; the one wanted now is the swapped one.
        recomputeSyncPlan();
    }
}

bool SledViewModel::isCurrentPathBookmarked(const PaneBrowserState* pane) const {
    for (const SledBookmark& bookmark : settings_.bookmarks) {
        // A bookmark matches only by the same endpoint and exactly the same path.
        if (bookmark.endpoint == pane->endpoint() && bookmark.path == pane->currentPath()) {
            return true;
        }
    }
    return false;
}

void SledViewModel::toggleBookmark(PaneBrowserState* pane) {
    SledSettings updated = settings_;
    for (auto it = updated.bookmarks.begin(); it != updated.bookmarks.end(); ++it) {
        if (it->endpoint == pane->endpoint() && it->path == pane->currentPath()) {
            const std::string label = it->label;
            // The iterator is not used again after the erase, since the function returns right
            // after the save.
            updated.bookmarks.erase(it);
            if (!saveSettings(updated, false)) {
                // A failed save has already shown its toast in reportStoreResult, so none is added
                // here.
                return;
            }
            showToast(vornText("Removed bookmark: " + label, "Yer imi kaldırıldı: " + label, std::nullopt, language_));
            return;
        }
    }
    SledBookmark bookmark;
    bookmark.id = VornUUID::random();
    // For example, the local Downloads folder gets the label "This Computer: Downloads".
    bookmark.label = endpointTitle(pane->endpoint()) + ": " + lastComponent(pane->currentPath());
    bookmark.endpoint = pane->endpoint();
    bookmark.path = pane->currentPath();
    // New bookmarks go first in the list.
    updated.bookmarks.insert(updated.bookmarks.begin(), bookmark);
    if (!saveSettings(updated, false)) {
        return;
    }
    showToast(vornText("Bookmarked: " + bookmark.label, "Favorilere eklendi: " + bookmark.label, std::nullopt, language_));
}

void SledViewModel::jumpToBookmark(const SledBookmark& bookmark, PaneBrowserState* pane) {
    pane->setPlace(bookmark.endpoint, bookmark.path);
    pane->setSelectedPaths({});
    refresh(pane);
}

void SledViewModel::removeBookmark(const VornUUID& id) {
    SledSettings updated = settings_;
    // Every bookmark with this id goes; a failed save is reported by saveSettings itself.
    std::erase_if(updated.bookmarks, [&](const SledBookmark& bookmark) { return bookmark.id == id; });
    saveSettings(updated, false);
}

bool SledViewModel::saveSettings(const SledSettings& settings, bool restartLAN) {
    const SledStoreSaveResult result = repository_->saveSettings(settings);
    // A refused value never entered the store; the model keeps showing what the store holds.
    const SledSettings& kept = result == SledStoreSaveResult::refused ? settings_ : settings;
    if (!(kept == settings_)) {
        settings_ = kept;
        emit settingsChanged();
    }
    // The LAN services restart only when they are wanted and the new settings were accepted.
    if (restartLAN && lanWanted_ && result != SledStoreSaveResult::refused) {
        startLANServices();
    }
    return reportStoreResult(result);
}

bool SledViewModel::reportStoreResult(SledStoreSaveResult result) {
    switch (result) {
    case SledStoreSaveResult::saved:
        return true;
    case SledStoreSaveResult::refused:
        showToast(t("Not saved: a name or path in it cannot be stored as text in the profile file.",
                    "Kaydedilmedi: içindeki bir ad ya da yol profil dosyasına metin olarak yazılamıyor."),
                  true);
        return false;
    case SledStoreSaveResult::notWritten:
        showToast(vornText("Could not write " + repository_->fileURL().string() +
                               ". The change holds only until VornSled quits.",
                           repository_->fileURL().string() +
                               " yazılamadı. Değişiklik yalnızca VornSled kapanana dek geçerli.",
                           std::nullopt, language_),
                  true);
        return false;
    }
    // Reached only by a value outside the three cases.
    return false;
}

bool SledViewModel::requireCurrentListing(PaneBrowserState* pane) {
    // An action on a pane whose listing is not current could act on files that are no longer
    // shown.
    if (pane->listingIsCurrent()) {
        return true;
    }
    showToast(t("The folder is still being listed. Try again when its files are shown.",
                "Klasör hâlâ listeleniyor. Dosyaları görününce yeniden deneyin."),
              true);
    return false;
}

PaneBrowserState* SledViewModel::paneShowing(const SledPanePlace& place) {
    // The left pane is checked first, so when both show the same place the left one is returned.
    if (leftPane_->place() == place) {
        return leftPane_;
    }
    if (rightPane_->place() == place) {
        return rightPane_;
    }
    return nullptr;
}

void SledViewModel::refreshPanesShowing(const SledPanePlace& place, const std::shared_ptr<SFTPActionLogins>& action) {
    // Both panes may show the same place, and both are then listed again with the same action.
    if (leftPane_->place() == place) {
        listPane(leftPane_, action);
    }
    if (rightPane_->place() == place) {
        listPane(rightPane_, action);
    }
}
