#include "LANSledServer.h"

#include "LANBonjourAdvertiser.h"
#include "LANNetworkHelpers.h"
#include "LANProtocol.h"
#include "LANRequestHead.h"
#include "LANUploadWriter.h"
#include "LANWebPortalHTML.h"
#include "SledPathInside.h"
#include "SledTemporaryFileName.h"
#include "VornASCII.h"
#include "VornChecksum.h"
#include "VornFileIO.h"
#include "VornJSON.h"
#include "VornTaskCancelled.h"
#include "VornUUID.h"
#include "VornUnicode.h"
#include "VornUniqueFd.h"

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <system_error>
#include <thread>

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string systemErrorText(int error) { return std::generic_category().message(error); }

// An upload is received into ".<UUID>.<holder>" + this, beside the files it joins.
constexpr std::string_view temporaryUploadSuffix = ".vornsled.tmp";

// Uploads cut off when the process receiving them ended (killed, say) would stay hidden in the
// receive folder for ever: at each start, those whose receiver has surely ended go. Uploads still
// being received (by another instance on the same folder, in a sandbox or on another machine
// sharing it) stay, as does any other name.
void removeUploadsOfEndedProcesses(const std::filesystem::path& folder) {
    sledRemoveRecordedLeftovers(folder);
    const VornUniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
        return;
    }
    constexpr std::size_t uuidLength = 36;
    std::error_code status;
    for (std::filesystem::directory_iterator entry(folder, status), end; !status && entry != end;
         entry.increment(status)) {
        const std::string name = entry->path().filename().string();
        if (name.size() <= 2 + uuidLength + temporaryUploadSuffix.size() || name[0] != '.' ||
            name[1 + uuidLength] != '.' || !name.ends_with(temporaryUploadSuffix) ||
            !VornUUID::fromString(name.substr(1, uuidLength))) {
            continue;
        }
        const std::string_view holder = std::string_view(name).substr(
            2 + uuidLength, name.size() - 2 - uuidLength - temporaryUploadSuffix.size());
        if (sledHeldFileHasEnded(directory.get(), name, holder)) {
            ::unlinkat(directory.get(), name.c_str(), 0);
        }
    }
}

std::string addressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

// What a refused connection's client may still send that is read and dropped before it closes.
constexpr std::size_t refusalDrainBytes = 16 << 20;

}  // namespace

namespace detail {
class Connection;

// Where a connection stands, as the server's choice of a connection to give way to a newcomer
// sees it. Moves from headPending to headDone or evicted, and from answered to evicted, by compare
// and exchange, so a connection whose request is being served is never evicted.
enum class ConnectionStage { headPending, headDone, answered, evicted, refused, ended };
}  // namespace detail
using detail::Connection;
using detail::ConnectionStage;

// The PIN gate's memory of one network that guessed wrong.
struct PINNetwork {
    // No PIN of the network is judged before this.
    Clock::time_point penaltyUntil;
    // Forgotten then: pinWrongMemory after its last wrong PIN, or the end of its penalty if later.
    Clock::time_point rememberedUntil;
    // Its addresses that guessed wrong, the latest last; at most limits.pinRememberedAddresses.
    std::vector<std::string> wrongAddresses;
    // Whether it has guessed wrong from more addresses than wrongAddresses holds: then an address
    // that seems not to have guessed may be the guesser's, and none holds the network's turn.
    bool guessedFromForgottenAddresses = false;
    // Its addresses that never guessed wrong and were told to wait: the network's next judgement
    // is theirs until turnKeptUntil. At most limits.pinRememberedAddresses.
    std::vector<std::string> waitingClean;
    Clock::time_point turnKeptUntil;
};

enum class PINGuess { right, wrong, none };

// What the PIN gate decided for one request.
struct PINVerdict {
    enum class Kind { accept, refuse, wait } kind = Kind::accept;
    // For `wait`: when to ask again.
    int retryAfterSeconds = 0;
};

struct LANSledServer::Impl {
    LANSledServer& owner;
    const LANServerLimits limits;
    std::atomic<bool> shuttingDown{false};
    // Requested with shuttingDown: ends a wait for the receive folder to show a file's size.
    std::stop_source stopping;
    // The receive folders' file systems seen not to settle a received file's size after its close.
    VornUnsettledFileSystems unsettled;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;

    // Guarded by `lock`, which is only ever held to copy values in or out.
    std::mutex lock;
    std::string deviceName;
    std::filesystem::path downloadDirectory;
    bool requirePIN = false;
    std::string pin;
    std::map<std::string, LANSharedFileItem> sharedFiles;
    std::string latestOutgoingClipboard;
    std::optional<LANServerCallbacks> callbacks;
    std::shared_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<LANBonjourAdvertiser> advertiser;
    // Admitted connections (an evicted one no longer counts here), and those of each address and
    // each network (until they end).
    int openConnections = 0;
    std::map<std::string, int> connectionsPerPeer;
    std::map<std::string, int> connectionsPerNetwork;
    // Refused connections still being answered.
    int lingeringRefusals = 0;
    // Every live connection, oldest first; each takes itself out as it ends.
    std::list<Connection*> connections;
    // The names a request's Host may give besides address literals and "localhost".
    std::vector<std::string> machineNames;
    // When each wrong PIN of the last pinWrongMemory was judged, oldest first.
    std::deque<Clock::time_point> recentWrongPINs;
    // The networks that guessed wrong within pinWrongMemory, and the same by when each is forgotten.
    std::map<std::string, PINNetwork> pinNetworks;
    std::set<std::pair<Clock::time_point, std::string>> pinForgetting;
    // The penalties running, by their end; those of networks the full table could not take are
    // kept only here and in pinUnrememberedPenalties until they end.
    std::set<std::pair<Clock::time_point, std::string>> pinPenalties;
    std::map<std::string, Clock::time_point> pinUnrememberedPenalties;
    // The addresses that gave the right PIN since it or its requirement last changed, the latest
    // first, and where each stands in that order; at most limits.pinTrustedAddresses.
    std::list<std::string> pinTrusted;
    std::map<std::string, std::list<std::string>::iterator> pinTrustedAt;
    // Counts the changes of the PIN or its requirement, so that a right PIN judged against the one
    // that was just replaced earns no standing.
    std::uint64_t pinGeneration = 0;

    Impl(LANSledServer& server, LANServerLimits serverLimits)
        : owner(server), limits(serverLimits), work(asio::make_work_guard(io)) {
        const int count = std::max(2, limits.workerThreads);
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this] { io.run(); });
        }
    }

    std::vector<std::string> acceptedMachineNames() {
        const std::lock_guard guard(lock);
        return machineNames;
    }

    void accept(const std::shared_ptr<tcp::acceptor>& listening);
    void admit(tcp::socket socket);
    void closeAcceptor();
    void shutdown();

    // Under `lock`: marks evicted the oldest connection that `address` (when given) or `network`
    // (when given) holds and that lingers after its answer, or, with `heads`, that is still on an
    // incomplete head; gives back its place and shares at once, and adds it to `victims`, whom the
    // caller ends. False when there is none.
    bool evictOne(const std::string* address, const std::string* network, bool heads,
                  std::vector<std::shared_ptr<Connection>>& victims);
    void connectionEnded(std::list<Connection*>::iterator registration, const std::string& address,
                         const std::string& network, std::atomic<ConnectionStage>& stage);

    // Judges a PIN presented from `address` of `network`, compared with the PIN of `generation`,
    // or tells it to wait out its network's penalty.
    PINVerdict judgePIN(const std::string& network, const std::string& address, PINGuess guess,
                        std::uint64_t generation);
    // Under `lock`: remembers that `address` gave the right PIN.
    void trustPINAddress(const std::string& address);
    // Under `lock`: forgets what has run out by `now`.
    void forgetPINsBefore(Clock::time_point now);
    // Under `lock`: the earliest end of a running penalty.
    Clock::time_point firstPenaltyEnd() const { return pinPenalties.begin()->first; }
};

namespace detail {

// One accepted connection: one request, one answer. Every handler of a connection runs on its
// strand and starts the next operation itself, so its state is never touched twice at once.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // The server has counted it (a refused one among the lingering refusals) and registers it;
    // as it ends, the connection gives both back.
    Connection(LANSledServer::Impl& server, tcp::socket socket, std::string address, std::string network, bool refused)
        : stage(refused ? ConnectionStage::refused : ConnectionStage::headPending), server_(server),
          socket_(std::move(socket)), timer_(socket_.get_executor()), address_(std::move(address)),
          network_(std::move(network)), refused_(refused) {}

    ~Connection() {
        discardTemporaryFile();
        server_.connectionEnded(registration, address_, network_, stage);
    }

    // Read and written by the server under its lock, except for the moves out of headPending.
    std::atomic<ConnectionStage> stage;
    std::list<Connection*>::iterator registration;

    // Starts on the connection's own strand, where an eviction's abort also runs.
    void begin() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            if (self->refused_) {
                self->respond(LANProtocol::busyResponse());
                return;
            }
            self->armTimer(self->server_.limits.headTimeout);
            self->readHead();
        });
    }

    // Ends the connection at once, without an answer; an unfinished upload leaves nothing.
    void abort() {
        // The temporary file goes before the peer can see the connection end.
        discardTemporaryFile();
        timer_.cancel();
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    void abortFromOutside() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->abort(); });
    }

    const std::string& address() const { return address_; }
    const std::string& network() const { return network_; }

private:
    // --- timers -------------------------------------------------------------------------------

    // The deadline closes the socket, which ends whatever read is pending with an error.
    void armTimer(std::chrono::milliseconds timeout) {
        timer_.expires_after(timeout);
        timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error) {
                self->abort();
            }
        });
    }

    // --- request head ---------------------------------------------------------------------------

    void readHead() {
        readBuffer_.resize(LANProtocol::headReceiveBytes);
        socket_.async_read_some(asio::buffer(readBuffer_),
                                [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                    self->headReceived(error, count);
                                });
    }

    void headReceived(const std::error_code& error, std::size_t count) {
        if (error || server_.shuttingDown.load()) {
            // A read error, a peer that finished before a complete head, or a server going away.
            abort();
            return;
        }
        const std::size_t searchFrom = head_.size() > 3 ? head_.size() - 3 : 0;
        head_.append(readBuffer_.data(), count);
        const std::size_t end = head_.find("\r\n\r\n", searchFrom);
        const bool complete = end != std::string::npos && end <= LANProtocol::maximumHeadBytes;
        if (complete || head_.size() > LANProtocol::maximumHeadBytes) {
            ConnectionStage pending = ConnectionStage::headPending;
            if (!stage.compare_exchange_strong(pending, ConnectionStage::headDone)) {
                abort();  // a newcomer has taken its place
                return;
            }
        }
        if (complete) {
            timer_.cancel();
            std::string body = head_.substr(end + 4);
            head_.resize(end);
            dispatch(std::move(body));
            return;
        }
        if (head_.size() > LANProtocol::maximumHeadBytes) {
            respond(LANProtocol::errorResponse(LANProtocol::statusHeaderTooLarge, "Header too large"));
            return;
        }
        readHead();
    }

    // --- dispatch -------------------------------------------------------------------------------

    void dispatch(std::string initialBody) {
        std::optional<LANRequestHead> parsed = LANRequestHead::parse(head_);
        head_.clear();
        head_.shrink_to_fit();
        if (!parsed) {
            abort();
            return;
        }
        request_ = std::move(*parsed);
        initialBody_ = std::move(initialBody);

        // A page whose own name was re-pointed at this machine would otherwise be same-origin with
        // us: only names no outsider can point here are answered. A request without a Host field
        // cannot come from a browser.
        if (const std::optional<std::string> host = request_.header("host");
            host && !LANNetworkHelpers::hostNamesThisMachine(*host, server_.acceptedMachineNames())) {
            respond(LANProtocol::errorResponse(LANProtocol::statusForbidden, LANProtocol::unknownHostText));
            return;
        }
        if (!LANProtocol::originMatchesHost(request_.header("origin"), request_.header("host"))) {
            respond(LANProtocol::errorResponse(LANProtocol::statusForbidden, "Forbidden"));
            return;
        }
        route_ = LANProtocol::resolveRoute(request_.method, request_.path, &token_);
        if (route_ == LANProtocol::Route::portal) {
            std::string name;
            bool requiresPIN = false;
            {
                const std::lock_guard guard(server_.lock);
                name = server_.deviceName;
                requiresPIN = server_.requirePIN;
            }
            respond(LANProtocol::response(LANProtocol::statusOK, LANProtocol::htmlType,
                                          LANWebPortalHTML::render(name, requiresPIN)));
            return;
        }
        if (route_ == LANProtocol::Route::info) {
            nlohmann::json info;
            {
                const std::lock_guard guard(server_.lock);
                info = {{"id", server_.owner.deviceID()},
                        {"deviceName", server_.deviceName},
                        {"platform", LANProtocol::platformName},
                        {"port", server_.owner.activePort()},
                        {"requiresPIN", server_.requirePIN},
                        {"protocolVersion", LANProtocol::protocolVersion}};
            }
            respond(LANProtocol::jsonResponse(LANProtocol::statusOK, info));
            return;
        }

        passPINGate();
    }

    // Every PIN is answered at once: the cost of a wrong one falls on its network's next PIN (see
    // LANServerLimits), so no connection is held for it and a guesser that leaves frees its place
    // at once. The PIN is read at the moment of judging. A request that presents no PIN (the portal
    // asks for the shares as it loads, before its user can type) guesses nothing: it is refused at
    // once and costs no one a wait.
    void passPINGate() {
        if (server_.shuttingDown.load()) {
            abort();
            return;
        }
        bool requiresPIN = false;
        std::string expectedPIN;
        std::uint64_t generation = 0;
        {
            const std::lock_guard guard(server_.lock);
            requiresPIN = server_.requirePIN;
            expectedPIN = server_.pin;
            generation = server_.pinGeneration;
        }
        if (!requiresPIN) {
            afterPINGate(true);
            return;
        }
        const std::string presented = request_.presentedPIN();
        const PINGuess guess = LANSledServer::constantTimeEquals(presented, expectedPIN) ? PINGuess::right
                               : presented.empty()                                      ? PINGuess::none
                                                                                        : PINGuess::wrong;
        const PINVerdict verdict = server_.judgePIN(network_, address_, guess, generation);
        switch (verdict.kind) {
        case PINVerdict::Kind::accept:
            afterPINGate(true);
            return;
        case PINVerdict::Kind::refuse:
            afterPINGate(false);
            return;
        case PINVerdict::Kind::wait:
            respond(LANProtocol::penaltyResponse(verdict.retryAfterSeconds));
            return;
        }
    }

    void afterPINGate(bool accepted) {
        if (!accepted) {
            respond(LANProtocol::errorResponse(LANProtocol::statusUnauthorized, "Invalid PIN"));
            return;
        }
        // Bodies are read by their announced length only; a chunked body would be stored with
        // its framing.
        if (const std::optional<std::string> encoding = request_.header("transfer-encoding");
            encoding && VornUnicode::lowercased(*encoding) != "identity") {
            respond(LANProtocol::errorResponse(LANProtocol::statusBadRequest, "Content-Length required"));
            return;
        }
        const std::int64_t bodyLength = request_.contentLength();
        switch (route_) {
        case LANProtocol::Route::upload:
            startUpload(bodyLength);
            return;
        case LANProtocol::Route::clipboardPost:
            readFixedBody(std::min(bodyLength, LANProtocol::maximumClipboardBytes));
            return;
        case LANProtocol::Route::clipboardGet: {
            std::string text;
            {
                const std::lock_guard guard(server_.lock);
                text = server_.latestOutgoingClipboard;
            }
            respond(LANProtocol::jsonResponse(LANProtocol::statusOK, nlohmann::json{{"text", text}}));
            return;
        }
        case LANProtocol::Route::shares:
            answerShares();
            return;
        case LANProtocol::Route::download:
            startDownload();
            return;
        default:
            respond(LANProtocol::errorResponse(LANProtocol::statusNotFound, "Endpoint not found"));
            return;
        }
    }

    // --- answering ------------------------------------------------------------------------------

    // Sends the whole answer, then closes gracefully: our side stops sending, whatever the peer
    // still sends is read and dropped for a bounded time, then the socket closes. Closing with
    // unread bytes would make the kernel reset the connection, and the peer could lose the answer.
    void respond(std::string message) {
        outgoing_ = std::move(message);
        writeThen(asio::buffer(outgoing_), &Connection::closeGracefully);
    }

    // Sends the bytes (which must outlive the write), then goes on with `next`; a peer that stops
    // reading for the body time-out, or a send error, ends the connection.
    void writeThen(asio::const_buffer bytes, void (Connection::*next)()) {
        armTimer(refused_ ? server_.limits.refusalLinger : server_.limits.bodyIdleTimeout);
        asio::async_write(socket_, bytes, [self = shared_from_this(), next](const std::error_code& error, std::size_t) {
            if (error) {
                self->abort();
                return;
            }
            ((*self).*next)();
        });
    }

    void closeGracefully() {
        // From here on the connection only lingers, and a newcomer may take its place.
        ConnectionStage served = ConnectionStage::headDone;
        stage.compare_exchange_strong(served, ConnectionStage::answered);
        outgoing_.clear();
        discardTemporaryFile();
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        armTimer(refused_ ? server_.limits.refusalLinger : server_.limits.lingerTimeout);
        drain();
    }

    void drain() {
        readBuffer_.resize(LANProtocol::headReceiveBytes);
        socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](const std::error_code& error,
                                                                                      std::size_t count) {
            self->drained_ += count;
            if (error || (self->refused_ && self->drained_ > refusalDrainBytes)) {
                self->abort();
                return;
            }
            self->drain();
        });
    }

    void respondError(std::string_view status, std::string_view message) {
        discardTemporaryFile();
        respond(LANProtocol::errorResponse(status, message));
    }

    // --- upload ---------------------------------------------------------------------------------

    void startUpload(std::int64_t bodyLength) {
        const std::optional<std::string> sentName = request_.header("x-vornsled-filename");
        fileName_ = LANNetworkHelpers::sanitizeIncomingFileName(
            lanPercentDecodedOrSelf(sentName.value_or(std::string(LANProtocol::defaultUploadFileName))));
        const std::optional<std::string> sentSender = request_.header("x-vornsled-sender");
        sender_ = sentSender ? lanPercentDecodedOrSelf(*sentSender) : std::string(LANProtocol::defaultSenderName);
        if (const std::optional<std::string> digest = request_.header("x-vornsled-sha256")) {
            std::string cleaned = VornUnicode::lowercased(VornUnicode::trimmed(*digest));
            if (!cleaned.empty()) {
                expectedDigest_ = std::move(cleaned);
            }
        }
        expectedBytes_ = bodyLength;
        {
            const std::lock_guard guard(server_.lock);
            destination_ = server_.downloadDirectory;
        }

        std::error_code error;
        std::filesystem::create_directories(destination_, error);
        if (error) {
            respondError(LANProtocol::statusServerError, error.message());
            return;
        }
        // Held while it is received, so that a later start (of any instance sharing the folder)
        // can tell a left-over one from one in use.
        const std::string temporaryName =
            "." + VornUUID::random().uuidString() + ".lock" + std::string(temporaryUploadSuffix);
        try {
            SledHeldFile held = sledCreateHeldFile(destination_ / temporaryName, 0666);
            tempPath_ = std::move(held.path);
            tempHolder_ = std::move(held.holder);
            tempLocked_ = held.locked;
            tempRecord_ = std::move(held.record);
        } catch (const std::filesystem::filesystem_error& failure) {
            respondError(LANProtocol::statusServerError, systemErrorText(failure.code().value()));
            return;
        }
        tempFile_.reset(::fcntl(tempHolder_.get(), F_DUPFD_CLOEXEC, 0));
        if (!tempFile_) {
            respondError(LANProtocol::statusServerError, systemErrorText(errno));
            return;
        }
        std::weak_ptr<Connection> weak = weak_from_this();
        writer_ = std::make_unique<LANUploadWriter>(tempFile_.get(), [weak](LANUploadWriter::Chunk chunk, int error) {
            if (const std::shared_ptr<Connection> self = weak.lock()) {
                asio::post(self->socket_.get_executor(), [self, chunk = std::move(chunk), error]() mutable {
                    self->chunkWritten(std::move(chunk), error);
                });
            }
        });

        if (!initialBody_.empty() && expectedBytes_ >= 1) {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::int64_t>(expectedBytes_, static_cast<std::int64_t>(initialBody_.size())));
            LANUploadWriter::Chunk chunk = LANUploadWriter::Chunk::make(take);
            std::memcpy(chunk.bytes.get(), initialBody_.data(), take);
            chunk.size = take;
            chunksMade_ += 1;
            hashAndWrite(std::move(chunk));
        }
        const bool bodyStarted = !initialBody_.empty();
        initialBody_.clear();
        initialBody_.shrink_to_fit();
        if (receivedBytes_ < expectedBytes_) {
            continueAfterInterim(bodyStarted, &Connection::continueUpload);
        } else {
            finishBody();
        }
    }

    // A client that asked to be told before it sends the body (Expect: 100-continue) has passed
    // every check of its head by now: it hears "100 Continue" at once instead of waiting out its
    // own timer, and a refused request never got this far, so its body is never sent.
    void continueAfterInterim(bool bodyStarted, void (Connection::*next)()) {
        const std::optional<std::string> expect = request_.header("expect");
        if (bodyStarted || !expect || VornUnicode::lowercased(VornUnicode::trimmed(*expect)) != "100-continue") {
            ((*this).*next)();
            return;
        }
        constexpr std::string_view interim = LANProtocol::continueInterimResponse;
        writeThen(asio::buffer(interim.data(), interim.size()), next);
    }

    // Receives into a free chunk while others are on their way to the disk; with none free, the
    // next read waits until the writer hands one back.
    void continueUpload() {
        if (spareChunks_.empty()) {
            if (chunksMade_ >= LANProtocol::uploadChunksInFlight) {
                awaitingChunk_ = true;
                return;
            }
            spareChunks_.push_back(LANUploadWriter::Chunk::make(LANProtocol::uploadReceiveBytes));
            chunksMade_ += 1;
        }
        receiving_ = std::move(spareChunks_.back());
        spareChunks_.pop_back();
        const std::int64_t missing = std::max<std::int64_t>(expectedBytes_ - receivedBytes_, 1);
        const std::size_t ask =
            static_cast<std::size_t>(std::min<std::int64_t>(missing, static_cast<std::int64_t>(receiving_.capacity)));
        armTimer(server_.limits.bodyIdleTimeout);
        socket_.async_read_some(asio::buffer(receiving_.bytes.get(), ask),
                                [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                    self->uploadReceived(error, count);
                                });
    }

    void uploadReceived(const std::error_code& error, std::size_t count) {
        const bool finished = error == asio::error::eof;
        if ((error && !finished) || server_.shuttingDown.load() || !writer_) {
            abort();  // the temporary file goes with the connection
            return;
        }
        LANUploadWriter::Chunk chunk = std::move(receiving_);
        chunk.size =
            static_cast<std::size_t>(std::min<std::int64_t>(expectedBytes_ - receivedBytes_, static_cast<std::int64_t>(count)));
        if (chunk.size > 0) {
            hashAndWrite(std::move(chunk));
        } else {
            spareChunks_.push_back(std::move(chunk));
        }
        if (receivedBytes_ >= expectedBytes_ || finished) {
            timer_.cancel();
            finishBody();
        } else {
            continueUpload();
        }
    }

    void hashAndWrite(LANUploadWriter::Chunk chunk) {
        hasher_.update(std::string_view(chunk.bytes.get(), chunk.size));
        receivedBytes_ += static_cast<std::int64_t>(chunk.size);
        writer_->submit(std::move(chunk));
    }

    // Runs on the strand when the writer has written a chunk.
    void chunkWritten(LANUploadWriter::Chunk chunk, int error) {
        if (!writer_ || finishing_) {
            return;  // the upload has ended already
        }
        if (error != 0) {
            respondError(LANProtocol::statusServerError, "Disk write failed");
            return;
        }
        // The chunk that carried the start of the body is only as large as that start.
        if (chunk.capacity < LANProtocol::uploadReceiveBytes) {
            chunksMade_ -= 1;
        } else {
            chunk.size = 0;
            spareChunks_.push_back(std::move(chunk));
        }
        if (awaitingChunk_) {
            awaitingChunk_ = false;
            continueUpload();
        }
    }

    // The body is complete (or the peer stopped sending): the writer finishes the file and makes
    // it durable off the strand, then the upload is judged.
    void finishBody() {
        finishing_ = true;
        spareChunks_.clear();
        // Nothing else may be pending now, so the writer keeps the connection alive until its answer.
        writer_->finish([self = shared_from_this()](int error) {
            asio::post(self->socket_.get_executor(), [self, error] { self->finalizeUpload(error); });
        });
    }

    void finalizeUpload(int diskError) {
        if (!writer_) {
            return;  // aborted while the file was being finished
        }
        writer_.reset();
        // A FUSE file system such as rclone's mount sends the file on when its writer closes it,
        // so the close can fail the write as well.
        if (tempFile_.close() != 0 && diskError == 0) {
            diskError = errno;
        }
        if (!tempLocked_) {
            tempHolder_.reset();  // where no lock guards it, its last writer goes before it is named
        }
        if (expectedBytes_ > 0 && receivedBytes_ < expectedBytes_) {
            respondError(LANProtocol::statusBadRequest, "Incomplete upload: received " + std::to_string(receivedBytes_) +
                                                            " of " + std::to_string(expectedBytes_) + " bytes");
            return;
        }
        if (diskError != 0) {
            respondError(LANProtocol::statusServerError, "Disk write failed");
            return;
        }
        const std::string digest = hasher_.finalizeHex();
        if (expectedDigest_ && *expectedDigest_ != digest) {
            discardTemporaryFile();
            respond(LANProtocol::jsonResponse(LANProtocol::statusUnprocessable,
                                              nlohmann::json{{"error", "SHA-256 verification failed"},
                                                             {"expected", *expectedDigest_},
                                                             {"actual", digest}}));
            return;
        }

        // Opened once written and held while it is named, so that the name can be seen to show
        // this very file afterwards.
        struct stat written {};
        VornUniqueFd received(::open(tempPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!received) {
            respondError(LANProtocol::statusServerError, systemErrorText(errno));
            return;
        }
        try {
            if (const int error = vornStatusOfClosedFile(received.get(), receivedBytes_, written,
                                                         server_.stopping.get_token(), &server_.unsettled);
                error != 0) {
                respondError(LANProtocol::statusServerError, systemErrorText(error));
                return;
            }
        } catch (const VornTaskCancelled&) {
            received.reset();
            abort();  // the server is stopping: the temporary file goes with the connection
            return;
        }
        // What the folder stored is read back before the file takes a name: a mount or a disk that
        // kept less, or other bytes, than arrived is not given a name that claims the file.
        if (std::optional<std::string> failure = storedOtherwise(received, written, digest)) {
            received.reset();  // closed before the file goes, which a mount may keep while it is open
            discardTemporaryFile();
            respondError(LANProtocol::statusServerError, *failure);
            return;
        }

        // Another upload may take the chosen name at the same moment: the move never replaces,
        // and a taken name sends us on to the next free one.
        std::filesystem::path saved;
        int moveError = EEXIST;
        for (int attempt = 0; attempt < 10'000 && moveError == EEXIST; ++attempt) {
            saved = LANNetworkHelpers::uniqueSaveURL(destination_, fileName_);
            // Whatever the sender called the file, it lands as one name directly in the receive
            // folder, never beside it or below it.
            if (sledPathBelow(destination_.string(), saved.string()) != saved.filename().string() ||
                !sledIsOneComponent(saved.filename().string())) {
                discardTemporaryFile();
                respondError(LANProtocol::statusBadRequest,
                             sledOutsideChosenFolderText(saved.string(), destination_.string()));
                return;
            }
            moveError = vornMoveWithoutReplacing(tempPath_, saved);
        }
        if (moveError != 0) {
            respondError(LANProtocol::statusServerError, systemErrorText(moveError));
            return;
        }
        tempPath_.clear();
        tempRecord_.clear();
        tempHolder_.reset();
        // Received only once the name shows the very file written, whole: the same file, or where
        // the folder's file system gives a renamed file a new inode or time, the bytes received.
        const bool landed = vornNameShowsFile(AT_FDCWD, saved.c_str(), VornWrittenFile{receivedBytes_, written},
                                              [&digest] { return digest; });
        if (!landed) {
            respondError(LANProtocol::statusServerError, "The received file did not land whole as " +
                                                             saved.filename().string());
            return;
        }

        LANReceivedFileItem item;
        item.id = VornUUID::random();
        item.fileName = saved.filename().string();
        item.savedPath = saved.string();
        item.sizeBytes = receivedBytes_;
        item.senderName = sender_;
        item.sha256Hex = digest;
        item.verifiedMatch = expectedDigest_.has_value();
        item.receivedAt = vornDateNow();
        if (const std::optional<LANServerCallbacks> callbacks = currentCallbacks(); callbacks && callbacks->onFileReceived) {
            callbacks->onFileReceived(item);
        }
        respond(LANProtocol::jsonResponse(LANProtocol::statusOK, nlohmann::json{{"status", "ok"},
                                                                                 {"fileName", item.fileName},
                                                                                 {"bytes", item.sizeBytes},
                                                                                 {"sha256", digest},
                                                                                 {"verified", item.verifiedMatch}}));
    }

    // Why the received file, as its folder stored it, is not what arrived; nothing when it is. The
    // size its status shows proves nothing (a mount may show it late): reading it back does.
    // Read on this worker thread: the others serve the rest meanwhile.
    std::optional<std::string> storedOtherwise(const VornUniqueFd& received, const struct stat& written,
                                               const std::string& digest) const {
        if (!S_ISREG(written.st_mode)) {
            return "The receive folder does not show the received file as a file; it was not kept";
        }
        VornReadBack read;
        try {
            read = vornReadBack(received.get(), receivedBytes_, server_.stopping.get_token());
        } catch (const std::system_error& error) {
            return "The received file could not be read back (" + systemErrorText(error.code().value()) +
                   "); it was not kept";
        } catch (const VornTaskCancelled&) {
            return "The server stopped while the received file was read back; it was not kept";
        }
        if (read.bytesRead > receivedBytes_) {
            return "The receive folder shows more than the " + std::to_string(receivedBytes_) +
                   " bytes received; the file was not kept";
        }
        if (!read.whole(receivedBytes_)) {
            return "The receive folder has not yet shown the whole file: " + std::to_string(read.bytesRead) +
                   " of the " + std::to_string(receivedBytes_) + " bytes received read back; it was not kept";
        }
        if (*read.sha256 == digest) {
            return std::nullopt;
        }
        return "The received file read back differently from what arrived; it was not kept";
    }

    void discardTemporaryFile() {
        // The writer goes first: it may be writing to the descriptor.
        writer_.reset();
        tempFile_.reset();
        if (!tempPath_.empty()) {
            ::unlink(tempPath_.c_str());
            tempPath_.clear();
        }
        tempRecord_.clear();
        tempHolder_.reset();
    }

    std::optional<LANServerCallbacks> currentCallbacks() {
        const std::lock_guard guard(server_.lock);
        return server_.callbacks;
    }

    // --- clipboard ------------------------------------------------------------------------------

    void readFixedBody(std::int64_t expected) {
        fixedExpected_ = static_cast<std::size_t>(expected);
        body_ = std::move(initialBody_);
        if (body_.size() >= fixedExpected_) {
            continueFixedBody();
            return;
        }
        continueAfterInterim(!body_.empty(), &Connection::continueFixedBody);
    }

    void continueFixedBody() {
        if (body_.size() >= fixedExpected_) {
            body_.resize(fixedExpected_);
            handleClipboard();
            return;
        }
        readBuffer_.resize(LANProtocol::clipboardReceiveBytes);
        const std::size_t ask = std::min(fixedExpected_ - body_.size(), LANProtocol::clipboardReceiveBytes);
        armTimer(server_.limits.bodyIdleTimeout);
        socket_.async_read_some(asio::buffer(readBuffer_.data(), ask),
                                [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                                    const bool finished = error == asio::error::eof;
                                    if ((error && !finished) || self->server_.shuttingDown.load()) {
                                        self->abort();
                                        return;
                                    }
                                    self->timer_.cancel();
                                    self->body_.append(self->readBuffer_.data(), count);
                                    if (finished) {
                                        self->handleClipboard();
                                    } else {
                                        self->continueFixedBody();
                                    }
                                });
    }

    void handleClipboard() {
        const nlohmann::json payload = vornJSONParseOrDiscarded(body_, body_.size());
        body_.clear();
        if (!payload.is_object() || !payload.contains("text") || !payload["text"].is_string()) {
            respond(LANProtocol::errorResponse(LANProtocol::statusBadRequest, "Invalid JSON clipboard payload"));
            return;
        }
        LANClipboardMessage message;
        message.id = VornUUID::random();
        message.text = payload["text"].get<std::string>();
        const auto sender = payload.find("sender");
        message.senderName = sender != payload.end() && sender->is_string() ? sender->get<std::string>()
                                                                             : std::string(LANProtocol::defaultSenderName);
        message.sha256Hex = VornSHA256::hexDigest(message.text);
        message.receivedAt = vornDateNow();
        message.isOutgoing = false;
        if (const std::optional<LANServerCallbacks> callbacks = currentCallbacks();
            callbacks && callbacks->onClipboardReceived) {
            callbacks->onClipboardReceived(message);
        }
        respond(LANProtocol::jsonResponse(LANProtocol::statusOK,
                                          nlohmann::json{{"status", "ok"}, {"sha256", message.sha256Hex}}));
    }

    // --- shares and downloads -------------------------------------------------------------------

    void answerShares() {
        std::vector<LANSharedFileItem> items;
        {
            const std::lock_guard guard(server_.lock);
            items.reserve(server_.sharedFiles.size());
            for (const auto& entry : server_.sharedFiles) {
                items.push_back(entry.second);
            }
        }
        std::stable_sort(items.begin(), items.end(),
                         [](const LANSharedFileItem& a, const LANSharedFileItem& b) { return a.fileName < b.fileName; });
        nlohmann::json list = nlohmann::json::array();
        for (const LANSharedFileItem& item : items) {
            list.push_back({{"id", item.id},
                            {"fileName", item.fileName},
                            {"filePath", item.filePath},
                            {"sizeBytes", item.sizeBytes},
                            {"sha256Hex", item.sha256Hex}});
        }
        std::string text;
        try {
            text = list.dump();
        } catch (const nlohmann::json::exception&) {
            respond(LANProtocol::errorResponse(LANProtocol::statusServerError, "Encoding failed"));
            return;
        }
        respond(LANProtocol::response(LANProtocol::statusOK, "application/json", text));
    }

    void startDownload() {
        std::optional<LANSharedFileItem> item;
        {
            const std::lock_guard guard(server_.lock);
            if (const auto found = server_.sharedFiles.find(token_); found != server_.sharedFiles.end()) {
                item = found->second;
            }
        }
        if (item) {
            downloadFile_.reset(::open(item->filePath.c_str(), O_RDONLY | O_CLOEXEC));
        }
        struct stat info {};
        // The announced length is the recorded size: a file that changed since it was shared
        // would make us send other bytes than announced, so it counts as gone.
        if (!item || !downloadFile_ || ::fstat(downloadFile_.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_size != item->sizeBytes) {
            respond(LANProtocol::errorResponse(LANProtocol::statusNotFound, "Shared file not found"));
            return;
        }
        downloadRemaining_ = item->sizeBytes;
        outgoing_ = LANProtocol::downloadHead(item->fileName, item->sizeBytes, item->sha256Hex);
        writeThen(asio::buffer(outgoing_), &Connection::sendNextChunk);
    }

    // The kernel sends the file from the page cache, a piece per turn so that one fast client
    // cannot hold a worker thread; a full socket waits for room (under the body idle limit).
    void sendNextChunk() {
        if (server_.shuttingDown.load()) {
            abort();
            return;
        }
        if (downloadRemaining_ == 0) {
            downloadFile_.reset();
            closeGracefully();
            return;
        }
        std::error_code error;
        socket_.native_non_blocking(true, error);
        off_t offset = static_cast<off_t>(downloadOffset_);
        const std::size_t ask = static_cast<std::size_t>(
            std::min<std::int64_t>(downloadRemaining_, static_cast<std::int64_t>(LANProtocol::downloadChunkBytes)));
        const ssize_t count = error ? -1 : ::sendfile(socket_.native_handle(), downloadFile_.get(), &offset, ask);
        if (count > 0) {
            downloadOffset_ += count;
            downloadRemaining_ -= count;
        } else if (count == 0 || error || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // The file shrank or failed under us, or the peer left: it sees a short body, never other bytes.
            abort();
            return;
        }
        armTimer(server_.limits.bodyIdleTimeout);
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const std::error_code& waitError) {
            if (waitError) {
                self->abort();
                return;
            }
            self->sendNextChunk();
        });
    }

    LANSledServer::Impl& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    const std::string address_;
    const std::string network_;
    const bool refused_;
    std::size_t drained_ = 0;
    std::vector<char> readBuffer_;
    std::string head_;
    std::string initialBody_;
    std::string outgoing_;
    LANRequestHead request_;
    LANProtocol::Route route_ = LANProtocol::Route::notFound;
    std::string token_;

    // Upload state.
    std::filesystem::path destination_;
    std::filesystem::path tempPath_;
    // The received file's lock, held from its making until it has its final name or is gone; a
    // file no lock guards is not held once written.
    VornUniqueFd tempHolder_;
    bool tempLocked_ = false;
    // Where no lock could be taken: the record of the received file, cleared with tempPath_.
    SledLandingRecord tempRecord_;
    VornUniqueFd tempFile_;
    VornSHA256 hasher_;
    std::int64_t receivedBytes_ = 0;
    std::int64_t expectedBytes_ = 0;
    std::string fileName_;
    std::string sender_;
    std::optional<std::string> expectedDigest_;
    std::unique_ptr<LANUploadWriter> writer_;
    LANUploadWriter::Chunk receiving_;
    std::vector<LANUploadWriter::Chunk> spareChunks_;
    std::size_t chunksMade_ = 0;
    bool awaitingChunk_ = false;
    bool finishing_ = false;

    // Clipboard body.
    std::string body_;
    std::size_t fixedExpected_ = 0;

    // Download state.
    VornUniqueFd downloadFile_;
    std::int64_t downloadRemaining_ = 0;
    off_t downloadOffset_ = 0;
};

}  // namespace detail

void LANSledServer::Impl::accept(const std::shared_ptr<tcp::acceptor>& listening) {
    listening->async_accept(asio::make_strand(io), [this, listening](const std::error_code& error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !listening->is_open() || shuttingDown.load()) {
            return;
        }
        if (error) {
            // Out of descriptors or a similar hiccup: try again shortly instead of spinning.
            auto pause = std::make_shared<asio::steady_timer>(listening->get_executor(), std::chrono::milliseconds(50));
            pause->async_wait([this, listening, pause](const std::error_code&) {
                if (listening->is_open()) {
                    accept(listening);
                }
            });
            return;
        }
        admit(std::move(socket));
        accept(listening);
    });
}

namespace {

int countOf(const std::map<std::string, int>& counts, const std::string& key) {
    const auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
}

void giveBack(std::map<std::string, int>& counts, const std::string& key) {
    if (const auto found = counts.find(key); found != counts.end() && --found->second <= 0) {
        counts.erase(found);
    }
}

}  // namespace

// A connection is admitted within its address's and its network's shares and the receiver's
// bound, where need be in the place of connections that only linger after their answer (of its
// address, of its network) or, when the receiver is full, of the oldest incomplete head; any other
// is answered 503, or closed at once beyond the refusals that may linger.
void LANSledServer::Impl::admit(tcp::socket socket) {
    std::error_code addressError;
    const tcp::endpoint remote = socket.remote_endpoint(addressError);
    std::shared_ptr<Connection> connection;
    std::vector<std::shared_ptr<Connection>> displaced;
    if (!addressError) {
        const std::string address = addressText(remote.address());
        const std::string network = LANNetworkHelpers::peerGroup(address);
        const std::lock_guard guard(lock);
        // Shutdown raises its flag before it collects the connections under this lock, so a
        // connection either lands in the list it aborts or sees the flag here.
        if (!shuttingDown.load()) {
            const bool withinPeer = countOf(connectionsPerPeer, address) < limits.maximumConnectionsPerPeer ||
                                    evictOne(&address, nullptr, false, displaced);
            const bool withinShares =
                withinPeer && (countOf(connectionsPerNetwork, network) < limits.maximumConnectionsPerNetwork ||
                               evictOne(nullptr, &network, false, displaced));
            const bool admitted = withinShares && (openConnections < limits.maximumConnections ||
                                                   evictOne(nullptr, nullptr, false, displaced) ||
                                                   evictOne(nullptr, nullptr, true, displaced));
            bool refused = false;
            if (admitted) {
                openConnections += 1;
                connectionsPerPeer[address] += 1;
                connectionsPerNetwork[network] += 1;
            } else if (lingeringRefusals < limits.maximumLingeringRefusals) {
                lingeringRefusals += 1;
                refused = true;
            }
            if (admitted || refused) {
                connection = std::make_shared<Connection>(*this, std::move(socket), address, network, refused);
                connections.push_back(connection.get());
                connection->registration = std::prev(connections.end());
            }
        }
    }
    for (const std::shared_ptr<Connection>& victim : displaced) {
        victim->abortFromOutside();
    }
    displaced.clear();
    if (connection) {
        connection->begin();
    } else {
        std::error_code ignored;
        socket.close(ignored);
    }
}

bool LANSledServer::Impl::evictOne(const std::string* address, const std::string* network, bool heads,
                                   std::vector<std::shared_ptr<Connection>>& victims) {
    for (Connection* candidate : connections) {
        if ((address != nullptr && candidate->address() != *address) ||
            (network != nullptr && candidate->network() != *network)) {
            continue;
        }
        ConnectionStage was = heads ? ConnectionStage::headPending : ConnectionStage::answered;
        if (candidate->stage.compare_exchange_strong(was, ConnectionStage::evicted)) {
            openConnections -= 1;
            giveBack(connectionsPerPeer, candidate->address());
            giveBack(connectionsPerNetwork, candidate->network());
            // None when it is ending already; its place is free all the same.
            if (std::shared_ptr<Connection> held = candidate->weak_from_this().lock()) {
                victims.push_back(std::move(held));
            }
            return true;
        }
    }
    return false;
}

void LANSledServer::Impl::connectionEnded(std::list<Connection*>::iterator registration, const std::string& address,
                                          const std::string& network, std::atomic<ConnectionStage>& stage) {
    const std::lock_guard guard(lock);
    const ConnectionStage last = stage.exchange(ConnectionStage::ended);
    connections.erase(registration);
    if (last == ConnectionStage::refused) {
        lingeringRefusals -= 1;
        return;
    }
    // An evicted one gave back its place and shares as it was evicted.
    if (last == ConnectionStage::evicted) {
        return;
    }
    openConnections -= 1;
    giveBack(connectionsPerPeer, address);
    giveBack(connectionsPerNetwork, network);
}

void LANSledServer::Impl::closeAcceptor() {
    std::shared_ptr<tcp::acceptor> listening;
    std::unique_ptr<LANBonjourAdvertiser> advertisement;
    {
        const std::lock_guard guard(lock);
        listening = std::move(acceptor);
        advertisement = std::move(advertiser);
    }
    advertisement.reset();
    if (!listening) {
        return;
    }
    // The acceptor belongs to its strand; close it there and wait, so the port is free on return.
    std::promise<void> closed;
    asio::post(listening->get_executor(), [&closed, listening] {
        std::error_code ignored;
        listening->close(ignored);
        closed.set_value();
    });
    closed.get_future().wait();
}

void LANSledServer::Impl::shutdown() {
    shuttingDown.store(true);
    stopping.request_stop();
    closeAcceptor();
    // Released after the lock: a connection may end with the last hold on it.
    std::vector<std::shared_ptr<Connection>> live;
    {
        const std::lock_guard guard(lock);
        for (Connection* connection : connections) {
            if (std::shared_ptr<Connection> held = connection->weak_from_this().lock()) {
                live.push_back(std::move(held));
            }
        }
    }
    for (const std::shared_ptr<Connection>& connection : live) {
        connection->abortFromOutside();
    }
    live.clear();
    work.reset();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

namespace {

bool containsText(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Puts `text` last in `list`, dropping the oldest beyond `most`; true when one was dropped.
bool keepLatest(std::vector<std::string>& list, const std::string& text, int most) {
    std::erase(list, text);
    list.push_back(text);
    if (std::ssize(list) > std::max(1, most)) {
        list.erase(list.begin());
        return true;
    }
    return false;
}

// Whole seconds until `then`, at least one.
int secondsUntil(Clock::time_point then, Clock::time_point now) {
    const auto wait = std::chrono::ceil<std::chrono::seconds>(then - now).count();
    return static_cast<int>(std::clamp<std::int64_t>(wait, 1, std::numeric_limits<int>::max()));
}

}  // namespace

void LANSledServer::Impl::forgetPINsBefore(Clock::time_point now) {
    while (!recentWrongPINs.empty() && now - recentWrongPINs.front() > limits.pinWrongMemory) {
        recentWrongPINs.pop_front();
    }
    while (!pinPenalties.empty() && pinPenalties.begin()->first <= now) {
        const auto& [end, network] = *pinPenalties.begin();
        if (const auto found = pinUnrememberedPenalties.find(network);
            found != pinUnrememberedPenalties.end() && found->second == end) {
            pinUnrememberedPenalties.erase(found);
        }
        pinPenalties.erase(pinPenalties.begin());
    }
    while (!pinForgetting.empty() && pinForgetting.begin()->first <= now) {
        pinNetworks.erase(pinForgetting.begin()->second);
        pinForgetting.erase(pinForgetting.begin());
    }
}

void LANSledServer::Impl::trustPINAddress(const std::string& address) {
    if (const auto known = pinTrustedAt.find(address); known != pinTrustedAt.end()) {
        pinTrusted.splice(pinTrusted.begin(), pinTrusted, known->second);
        return;
    }
    if (limits.pinTrustedAddresses <= 0) {
        return;
    }
    if (std::ssize(pinTrusted) >= limits.pinTrustedAddresses) {
        pinTrustedAt.erase(pinTrusted.back());
        pinTrusted.pop_back();
    }
    pinTrusted.push_front(address);
    pinTrustedAt.emplace(address, pinTrusted.begin());
}

// Each step costs a few look-ups in tables of at most pinRememberedNetworks networks,
// pinTrustedAddresses addresses and the running penalties, plus the forgetting of what ran out,
// which every entry meets once.
PINVerdict LANSledServer::Impl::judgePIN(const std::string& network, const std::string& address, PINGuess guess,
                                         std::uint64_t generation) {
    if (guess == PINGuess::none) {
        return {PINVerdict::Kind::refuse, 0};
    }
    const std::lock_guard guard(lock);
    const Clock::time_point now = Clock::now();
    forgetPINsBefore(now);
    // An address that gave the right PIN is judged whenever it asks; whether it is judged still
    // never depends on the PIN it presents now.
    const auto trusted = pinTrustedAt.find(address);
    const bool judgedAtOnce = trusted != pinTrustedAt.end();
    if (judgedAtOnce && guess == PINGuess::wrong) {
        pinTrusted.erase(trusted->second);
        pinTrustedAt.erase(trusted);
    }
    const bool penaltiesFull = !pinPenalties.empty() && std::ssize(pinPenalties) >= limits.pinPenaltiesAtOnce;
    const auto known = pinNetworks.find(network);
    if (judgedAtOnce) {
        // Judged outside the network's turn, so the turn stays with whoever waits for it.
    } else if (known != pinNetworks.end()) {
        PINNetwork& state = known->second;
        const bool guessedWrong = containsText(state.wrongAddresses, address);
        const bool mayHoldTurn = !guessedWrong && !state.guessedFromForgottenAddresses;
        // Whether a PIN is judged never depends on the PIN: only on who asks, and when.
        std::optional<Clock::time_point> askAgainAt;
        if (state.penaltyUntil > now) {
            askAgainAt = state.penaltyUntil;
        } else if (penaltiesFull) {
            askAgainAt = firstPenaltyEnd();
        } else if (!mayHoldTurn && state.turnKeptUntil > now && !state.waitingClean.empty()) {
            askAgainAt = state.turnKeptUntil;
        }
        if (askAgainAt) {
            if (mayHoldTurn) {
                keepLatest(state.waitingClean, address, limits.pinRememberedAddresses);
                state.turnKeptUntil = std::max(state.turnKeptUntil, *askAgainAt + limits.pinTurnKept);
            }
            return {PINVerdict::Kind::wait, secondsUntil(*askAgainAt, now)};
        }
        std::erase(state.waitingClean, address);
    } else if (const auto unremembered = pinUnrememberedPenalties.find(network);
               unremembered != pinUnrememberedPenalties.end()) {
        return {PINVerdict::Kind::wait, secondsUntil(unremembered->second, now)};
    } else if (std::ssize(pinNetworks) >= limits.pinRememberedNetworks && penaltiesFull) {
        // The table is full: an unknown network is judged as one that guessed wrong.
        return {PINVerdict::Kind::wait, secondsUntil(firstPenaltyEnd(), now)};
    }
    if (guess == PINGuess::right) {
        // A PIN changed since this one was read leaves the address as it stood.
        if (generation == pinGeneration) {
            trustPINAddress(address);
        }
        return {PINVerdict::Kind::accept, 0};
    }

    recentWrongPINs.push_back(now);
    const Clock::time_point penaltyEnd =
        now + limits.pinPenaltyUnit * static_cast<std::int64_t>(recentWrongPINs.size());
    pinPenalties.emplace(penaltyEnd, network);
    if (known == pinNetworks.end() && std::ssize(pinNetworks) >= limits.pinRememberedNetworks) {
        pinUnrememberedPenalties[network] = std::max(pinUnrememberedPenalties[network], penaltyEnd);
        return {PINVerdict::Kind::refuse, 0};
    }
    PINNetwork& state = known != pinNetworks.end() ? known->second : pinNetworks[network];
    if (known != pinNetworks.end()) {
        pinForgetting.erase({state.rememberedUntil, network});
    }
    // A wrong PIN from an address that gave the right one is judged at once, maybe while a penalty
    // counted from more wrong PINs of the hour still runs.
    state.penaltyUntil = std::max(state.penaltyUntil, penaltyEnd);
    state.rememberedUntil = std::max(now + limits.pinWrongMemory, state.penaltyUntil);
    pinForgetting.emplace(state.rememberedUntil, network);
    if (keepLatest(state.wrongAddresses, address, limits.pinRememberedAddresses)) {
        state.guessedFromForgottenAddresses = true;
        state.waitingClean.clear();
    }
    std::erase(state.waitingClean, address);
    return {PINVerdict::Kind::refuse, 0};
}

LANSledServer::LANSledServer(std::string deviceName, std::filesystem::path downloadDirectory, bool requirePIN,
                             std::string pin, LANServerLimits limits) {
    deviceID_ = VornASCII::lowercased(VornUUID::random().uuidString().substr(0, 12));
    impl_ = std::make_unique<Impl>(*this, limits);
    impl_->deviceName = std::move(deviceName);
    impl_->downloadDirectory = std::move(downloadDirectory);
    impl_->requirePIN = requirePIN;
    impl_->pin = std::move(pin);
}

LANSledServer::~LANSledServer() {
    isRunning_.store(false);
    activePort_.store(0);
    impl_->shutdown();
}

void LANSledServer::updateConfiguration(std::string deviceName, std::filesystem::path downloadDirectory,
                                        bool requirePIN, std::string pin) {
    const std::lock_guard guard(impl_->lock);
    if (requirePIN != impl_->requirePIN || pin != impl_->pin) {
        impl_->pinGeneration += 1;
        impl_->pinTrusted.clear();
        impl_->pinTrustedAt.clear();
    }
    impl_->deviceName = std::move(deviceName);
    impl_->downloadDirectory = std::move(downloadDirectory);
    impl_->requirePIN = requirePIN;
    impl_->pin = std::move(pin);
}

void LANSledServer::setSharedFiles(const std::vector<LANSharedFileItem>& files) {
    std::map<std::string, LANSharedFileItem> byToken;
    for (const LANSharedFileItem& item : files) {
        byToken.insert_or_assign(item.id, item);
    }
    const std::lock_guard guard(impl_->lock);
    impl_->sharedFiles.swap(byToken);
}

void LANSledServer::setLatestOutgoingClipboard(std::string text) {
    const std::lock_guard guard(impl_->lock);
    impl_->latestOutgoingClipboard = std::move(text);
}

std::uint16_t LANSledServer::start(std::uint16_t port, bool advertiseBonjour, LANServerCallbacks callbacks) {
    stop();
    std::filesystem::path receiveFolder;
    {
        const std::lock_guard guard(impl_->lock);
        impl_->callbacks = std::move(callbacks);
        receiveFolder = impl_->downloadDirectory;
    }
    removeUploadsOfEndedProcesses(receiveFolder);
    refreshMachineNames();
    auto listening = std::make_shared<tcp::acceptor>(asio::make_strand(impl_->io));
    std::error_code error;
    // Both address families on one socket where the system has IPv6; IPv4 alone otherwise.
    listening->open(tcp::v6(), error);
    tcp::endpoint endpoint(tcp::v6(), port);
    if (!error) {
        listening->set_option(asio::ip::v6_only(false), error);
    }
    if (error) {
        std::error_code ignored;
        listening->close(ignored);
        listening->open(tcp::v4());
        endpoint = tcp::endpoint(tcp::v4(), port);
    }
    // SO_REUSEADDR lets a restart bind while old connections linger in TIME_WAIT; never
    // SO_REUSEPORT, which would let a second process share the port.
    listening->set_option(tcp::acceptor::reuse_address(true));
    listening->bind(endpoint);
    listening->listen(asio::socket_base::max_listen_connections);
    const std::uint16_t bound = listening->local_endpoint().port();

    std::unique_ptr<LANBonjourAdvertiser> advertisement;
    if (advertiseBonjour) {
        std::string name;
        bool requiresPIN = false;
        {
            const std::lock_guard guard(impl_->lock);
            name = impl_->deviceName;
            requiresPIN = impl_->requirePIN;
        }
        advertisement = std::make_unique<LANBonjourAdvertiser>(
            name, std::string(bonjourServiceType), bound, LANProtocol::bonjourTXTRecord(deviceID_, name, requiresPIN));
    }
    {
        const std::lock_guard guard(impl_->lock);
        impl_->acceptor = listening;
        impl_->advertiser = std::move(advertisement);
        activePort_.store(bound);
        isRunning_.store(true);
    }
    asio::post(listening->get_executor(), [impl = impl_.get(), listening] { impl->accept(listening); });
    return bound;
}

// The names that need no lookup hold at once; the resolver's canonical name joins them when its
// lookup ends, which may take a while on a network without an answer for it.
void LANSledServer::refreshMachineNames() {
    std::vector<std::string> quick = LANNetworkHelpers::currentMachineNames(false);
    {
        const std::lock_guard guard(impl_->lock);
        impl_->machineNames = std::move(quick);
    }
    asio::post(impl_->io, [impl = impl_.get()] {
        std::vector<std::string> names = LANNetworkHelpers::currentMachineNames(true);
        if (!names.empty()) {
            const std::lock_guard guard(impl->lock);
            impl->machineNames = std::move(names);
        }
    });
}

void LANSledServer::stop() {
    {
        const std::lock_guard guard(impl_->lock);
        isRunning_.store(false);
        activePort_.store(0);
    }
    impl_->closeAcceptor();
}

std::string LANSledServer::advertisedName() const {
    const std::lock_guard guard(impl_->lock);
    return impl_->advertiser ? impl_->advertiser->currentName() : std::string();
}

bool LANSledServer::constantTimeEquals(std::string_view presented, std::string_view expected) {
    const std::string left = VornSHA256::hexDigest(presented);
    const std::string right = VornSHA256::hexDigest(expected);
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        difference = static_cast<unsigned char>(difference | (left[i] ^ right[i]));
    }
    return difference == 0 && left.size() == right.size();
}
