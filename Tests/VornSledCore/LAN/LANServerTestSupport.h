#pragma once

#include "LANSledServer.h"
#include "VornTestSupport.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A numeric address and port as the socket calls take it; length 0 when `text` is no address.
struct LANNumericAddress {
    sockaddr_storage storage {};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};
inline LANNumericAddress lanNumericAddress(const std::string& text, std::uint16_t port) {
    LANNumericAddress address;
    addrinfo hints {};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.c_str(), std::to_string(port).c_str(), &hints, &found) == 0) {
        std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
        address.length = found->ai_addrlen;
        ::freeaddrinfo(found);
    }
    return address;
}

// A raw TCP client, for what curl will not send: split heads, lies about lengths, early closes.
class LANRawClient {
public:
    // `from` picks the loopback address the connection comes from (all of 127/8 is this
    // machine), so that one test can be several peers.
    explicit LANRawClient(std::uint16_t port, const char* from = nullptr)
        : LANRawClient("127.0.0.1", port, from == nullptr ? "" : from) {}

    // From the address `from` of this machine (none: any) to `to`, both numeric, IPv4 or IPv6, a
    // link-local one with its zone ("fe80::1%lan0"). Both are read in the network namespace of
    // the calling thread, where the socket is made.
    LANRawClient(const std::string& to, std::uint16_t port, const std::string& from) {
        const LANNumericAddress target = lanNumericAddress(to, port);
        if (target.length == 0) {
            return;
        }
        fd_ = ::socket(target.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!from.empty()) {
            const LANNumericAddress source = lanNumericAddress(from, 0);
            if (source.length == 0 || ::bind(fd_, source.get(), source.length) != 0) {
                return;
            }
        }
        connected_ = ::connect(fd_, target.get(), target.length) == 0;
    }
    ~LANRawClient() { close(); }
    LANRawClient(const LANRawClient&) = delete;
    LANRawClient& operator=(const LANRawClient&) = delete;

    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    // Whether the server sends something (or closes) within `wait`; reads nothing.
    bool answersWithin(std::chrono::milliseconds wait) const {
        pollfd readable {fd_, POLLIN, 0};
        return ::poll(&readable, 1, static_cast<int>(wait.count())) > 0;
    }

    // Everything the server sends until it closes.
    std::string readAll() {
        std::string all;
        char buffer[65536];
        while (true) {
            const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return all;
            }
            all.append(buffer, static_cast<std::size_t>(count));
        }
    }

    // At least `count` bytes of what the server sends (fewer only when it closes first).
    std::string readAtLeast(std::size_t count) {
        std::string some;
        char buffer[65536];
        while (some.size() < count) {
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            some.append(buffer, static_cast<std::size_t>(got));
        }
        return some;
    }

    // Closes with a reset instead of an orderly end, like a client that vanishes.
    void vanish() {
        linger abrupt {1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        close();
    }

    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// One full exchange: send, end the sending side, read the whole answer.
inline std::string lanExchange(LANRawClient&& client, std::string_view request) {
    client.send(request);
    client.finishSending();
    return client.readAll();
}
inline std::string lanExchange(std::uint16_t port, std::string_view request, const char* from = nullptr) {
    return lanExchange(LANRawClient(port, from), request);
}

struct LANParsedResponse {
    std::string statusLine;
    std::string head;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

inline LANParsedResponse lanParseResponse(const std::string& response) {
    LANParsedResponse parsed;
    const std::size_t end = response.find("\r\n\r\n");
    parsed.head = response.substr(0, end);
    parsed.statusLine = response.substr(0, response.find("\r\n"));
    parsed.body = end == std::string::npos ? std::string() : response.substr(end + 4);
    return parsed;
}

// Records what the server's callbacks deliver.
class LANCallbackRecorder {
public:
    LANServerCallbacks callbacks() {
        return LANServerCallbacks{
            [this](const LANReceivedFileItem& item) {
                const std::lock_guard lock(mutex_);
                files.push_back(item);
            },
            [this](const LANClipboardMessage& message) {
                const std::lock_guard lock(mutex_);
                clipboard.push_back(message);
            }};
    }
    std::vector<LANReceivedFileItem> receivedFiles() {
        const std::lock_guard lock(mutex_);
        return files;
    }
    std::vector<LANClipboardMessage> receivedClipboard() {
        const std::lock_guard lock(mutex_);
        return clipboard;
    }

private:
    std::mutex mutex_;
    std::vector<LANReceivedFileItem> files;
    std::vector<LANClipboardMessage> clipboard;
};

// Names in a folder, sorted; temporary upload files included.
inline std::vector<std::string> lanFolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline bool lanHasTemporaryFile(const std::filesystem::path& folder) {
    for (const std::string& name : lanFolderNames(folder)) {
        if (name.ends_with(".vornsled.tmp")) {
            return true;
        }
    }
    return false;
}

// Guessers that try PIN after PIN until told to stop, each PIN below 1000, which no receiver draws;
// they count the answers and when the last wrong one arrived. `exchange` sends a request from an
// address and reads the whole answer; by default over loopback.
class LANPINGuessers {
public:
    using Exchange = std::function<std::string(const char* peer, const std::string& request)>;

    // What the guessers have been answered so far.
    struct Tally {
        int wrongAnswers = 0;
        // Answers by their status line ("" for a connection that closed unanswered).
        std::map<std::string, int> answers;
        // The addresses whose PINs were judged wrong, and the one whose wrong answer came last.
        std::set<std::string> judgedFrom;
        std::string lastJudgedFrom;
        int total() const {
            int all = 0;
            for (const auto& [status, count] : answers) all += count;
            return all;
        }
    };

    // Several connections from each of `peers`.
    LANPINGuessers(std::uint16_t port, std::vector<const char*> peers, int connectionsPerPeer)
        : LANPINGuessers(std::move(peers), connectionsPerPeer, [port](const char* peer, const std::string& request) {
              return lanExchange(port, request, peer);
          }) {}

    LANPINGuessers(const std::vector<const char*>& peers, int connectionsPerPeer, const Exchange& exchange) {
        std::vector<std::vector<std::string>> lanes;
        for (const char* peer : peers) {
            for (int i = 0; i < connectionsPerPeer; ++i) lanes.push_back({peer});
        }
        launch(std::move(lanes), std::chrono::milliseconds(0), exchange);
    }

    // One guesser that changes its address at will: `lanes` connections at a time, each PIN sent
    // from the next of `addresses` in turn, `pause` after each answer.
    LANPINGuessers(const std::vector<std::string>& addresses, int lanes, std::chrono::milliseconds pause,
                   const Exchange& exchange) {
        std::vector<std::vector<std::string>> rotations(static_cast<std::size_t>(lanes));
        for (std::size_t i = 0; i < addresses.size(); ++i) rotations[i % rotations.size()].push_back(addresses[i]);
        std::erase_if(rotations, [](const std::vector<std::string>& rotation) { return rotation.empty(); });
        // Fewer addresses than lanes: the lanes share them.
        for (std::size_t i = rotations.size(); i < static_cast<std::size_t>(lanes); ++i) {
            rotations.push_back({addresses[i % addresses.size()]});
        }
        launch(std::move(rotations), pause, exchange);
    }

    // Once at least `count` wrong answers came and `stretch` has passed: how many came, and in
    // how long from the start.
    std::pair<int, std::chrono::steady_clock::duration> countAfter(int count, std::chrono::milliseconds stretch) {
        std::this_thread::sleep_for(stretch);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return tally_.wrongAnswers >= count; });
        return {tally_.wrongAnswers, lastAnswer_ - start_};
    }

    // Whether the answers come to what `enough` asks for within `limit` (which only a failing
    // receiver reaches).
    bool reach(const std::function<bool(const Tally&)>& enough, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return enough(tally_); });
    }

    Tally tally() {
        const std::lock_guard lock(mutex_);
        return tally_;
    }

    // The guessers still waiting for an answer are released by the server's end.
    void stop() {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Stops them and waits for their last answers.
    Tally finish() {
        stop();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        return tally();
    }
    ~LANPINGuessers() { finish(); }

private:
    // One thread per lane, sending from each of its addresses in turn.
    void launch(std::vector<std::vector<std::string>> lanes, std::chrono::milliseconds pause, const Exchange& exchange) {
        start_ = std::chrono::steady_clock::now();
        lanes_ = std::move(lanes);
        for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
            threads_.emplace_back([this, exchange, pause, &rotation = lanes_[lane], first = static_cast<int>(lane)] {
                for (std::size_t sent = 0; !stopping(); ++sent) {
                    char text[8];
                    std::snprintf(text, sizeof text, "%04d", static_cast<int>((first + 100 * sent) % 1000));
                    const std::string& from = rotation[sent % rotation.size()];
                    const std::string status = lanParseResponse(exchange(from.c_str(),
                        "GET /api/v1/shares HTTP/1.1\r\nX-VornSled-PIN: " + std::string(text) + "\r\n\r\n")).statusLine;
                    {
                        const std::lock_guard lock(mutex_);
                        tally_.answers[status] += 1;
                        if (status == "HTTP/1.1 401 Unauthorized") {
                            tally_.wrongAnswers += 1;
                            tally_.judgedFrom.insert(from);
                            tally_.lastJudgedFrom = from;
                            lastAnswer_ = std::chrono::steady_clock::now();
                        }
                        changed_.notify_all();
                    }
                    if (pause.count() > 0) std::this_thread::sleep_for(pause);
                }
            });
        }
    }

    bool stopping() {
        const std::lock_guard lock(mutex_);
        return stop_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    Tally tally_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastAnswer_;
    std::vector<std::vector<std::string>> lanes_;
    std::vector<std::thread> threads_;
};
