/*
 * Tests for LANNetworkHelpers: cleaning received file names, picking free save paths in a folder,
 * listing local IPv4 addresses, drawing QR codes, deriving this machine's names, judging Host
 * values and grouping peers by network. Most tests walk a table of inputs and expected results,
 * naming each failing case by its input or label. The save-path tests use a VornTestTempDir and
 * the real file system. The address test reads the interfaces of the machine it runs on, so its
 * expectations branch on what it finds.
 */
#include "LANNetworkHelpers.h"
#include "VornTestSupport.h"
#include "VornUnicode.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>

namespace {

// The table shows the rules. Only the last path component survives. Leading dots are dropped. Each
// pair of inner dots becomes one underscore ("a....b" gives "a__b"). Reserved, control, invisible
// and ill-formed bytes become one underscore each. A name left empty falls back to
// "sleded-file.bin".
TEST(LANNetworkHelpers, SanitizerDefusesHostileNames) {
    // At 10,000 bytes this exceeds any file-name limit, so the sanitizer must not shorten;
    // shortening is left to uniqueSaveURL.
    const std::string longName(10'000, 'n');
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"windows path", "C:\\Users\\me\\report.pdf", "report.pdf"},
        {"climbing path", "../../etc/passwd", "passwd"},
        {"absolute path", "/etc/shadow", "shadow"},
        {"dot-dot hidden", "..hidden", "hidden"},
        {"inner dot-dot", "a..b", "a_b"},
        {"four dots inside", "a....b", "a__b"},
        {"empty", "", "sleded-file.bin"},
        {"three dots", "...", "sleded-file.bin"},
        {"only slashes", "///", "___"},
        {"only backslashes", "\\\\", "__"},
        {"white space only", "   \xE3\x80\x80", "sleded-file.bin"},
        {"controls are replaced before trimming", " \t\n ", "__"},
        {"reserved characters keep length", "a:b?c*d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"NUL byte", std::string("evil\0.sh", 8), "evil_.sh"},
        {"control characters", "a\x01\x1f\x7f" "b", "a___b"},
        {"C1 control", "a\xC2\x85" "b", "a_b"},
        {"right-to-left override", "invoice\xE2\x80\xAEgpj.exe", "invoice_gpj.exe"},
        {"zero-width joiner and BOM", "a\xE2\x80\x8D" "b\xEF\xBB\xBF", "a_b_"},
        {"soft hyphen", "pay\xC2\xADroll.txt", "pay_roll.txt"},
        {"ill-formed UTF-8", "caf\xC3", "caf_"},
        {"trailing spaces trimmed", "  report.pdf \xE3\x80\x80", "report.pdf"},
        {"leading dot after trimming", " .bashrc", "bashrc"},
        {"unicode kept", "Ça va — 日本.txt", "Ça va — 日本.txt"},
        {"long name passes through", longName, longName},
    };
    // Besides the exact match, every result is checked for the properties a saved name must keep:
    // no slash, no NUL and valid UTF-8.
    for (const auto& c : cases) {
        const std::string result = LANNetworkHelpers::sanitizeIncomingFileName(c.input);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(result.find('/'), std::string::npos) << c.name;
        EXPECT_EQ(result.find('\0'), std::string::npos) << c.name;
        EXPECT_TRUE(VornUnicode::isValidUTF8(result)) << c.name;
    }
}

TEST(LANNetworkHelpers, UniqueSaveURLCountsUpAndKeepsExtensions) {
    VornTestTempDir dir;
    // "a (1).txt" is taken too, so asking for "a.txt" has to skip past both to the counter 2.
    for (const char* taken : {"a.txt", "a (1).txt", "archive.tar.gz", "README", ".profile"}) {
        dir.write(taken, "x");
    }
    // The counter goes before the last extension only ("archive.tar.gz" gives "archive.tar
    // (1).gz"). A name whose only dot leads it counts as having no extension. A free name comes
    // back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"a.txt", "a (2).txt"},
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"README", "README (1)"},
        {".profile", ".profile (1)"},
        {"new.bin", "new.bin"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(LANNetworkHelpers::uniqueSaveURL(dir.path(), name), dir.path() / expected) << name;
    }
    // A dangling symbolic link still occupies its name.
    std::filesystem::create_symlink(dir / "nowhere", dir / "link.txt");
    EXPECT_EQ(LANNetworkHelpers::uniqueSaveURL(dir.path(), "link.txt"), dir.path() / "link (1).txt");
}

TEST(LANNetworkHelpers, UniqueSaveURLFitsOverlongNamesIntoTheFileSystem) {
    VornTestTempDir dir;
    const std::string base(300, 'x');
    const std::string multiByte = std::string(100, 'a') + std::string(100, '\xC3') ;  // ill-formed tail
    // The cases are a 300-byte stem with a short extension, a two-byte "é" where shortening may
    // cut, a 400-byte extension, and the ill-formed tail. Each must shorten to a leaf the file
    // system accepts, and a second call must still find a different free name.
    for (const std::string& name : {base + ".pdf", std::string(200, 'y') + "é" + std::string(100, 'z') + ".txt",
                                    "note." + std::string(400, 'e'), multiByte}) {
        const std::filesystem::path first = LANNetworkHelpers::uniqueSaveURL(dir.path(), name);
        const std::string leaf = first.filename().string();
        EXPECT_LE(leaf.size(), LANNetworkHelpers::maximumFileNameBytes);
        // The file is really created so that the second uniqueSaveURL call sees the name as taken.
        std::ofstream(first) << "1";
        ASSERT_TRUE(std::filesystem::exists(first)) << leaf;
        const std::filesystem::path second = LANNetworkHelpers::uniqueSaveURL(dir.path(), name);
        EXPECT_NE(first, second);
        EXPECT_LE(second.filename().string().size(), LANNetworkHelpers::maximumFileNameBytes);
        std::ofstream(second) << "2";
        EXPECT_TRUE(std::filesystem::exists(second));
    }
    // Two files already exist for this name, so the third call must count to 2 while keeping
    // ".pdf" after shortening.
    const std::filesystem::path pdf = LANNetworkHelpers::uniqueSaveURL(dir.path(), base + ".pdf");
    EXPECT_TRUE(pdf.filename().string().ends_with(" (2).pdf"));
}

// Runs against the real interfaces. The list is expected to hold loopback at least. inet_pton
// returns 1 only for a well-formed dotted quad, and link-local 169.254 addresses must be left out.
TEST(LANNetworkHelpers, AddressesAreDottedIPv4AndNeverEmpty) {
    const std::vector<std::string> addresses = LANNetworkHelpers::localIPv4Addresses();
    ASSERT_FALSE(addresses.empty());
    for (const std::string& address : addresses) {
        in_addr parsed {};
        EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
        EXPECT_FALSE(address.starts_with("169.254.")) << address;
    }
    const std::string primary = LANNetworkHelpers::primaryLANIPv4();
    // On a machine with loopback alone, the primary address is loopback. Otherwise it must be one
    // of the listed addresses and not loopback.
    if (addresses == std::vector<std::string>{"127.0.0.1"}) {
        EXPECT_EQ(primary, "127.0.0.1");
    } else {
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), primary), addresses.end()) << primary;
        EXPECT_NE(primary, "127.0.0.1");
    }
}

// The three finder patterns sit in the corners: a dark 7x7 ring around a light ring around a dark
// 3x3 square, inside a one-module light border.
void expectFinderPattern(const LANQRCodeImage& image, int moduleSize, int moduleX, int moduleY) {
    // The +1 steps over the one-module light border, and a pixel value of 0 counts as dark.
    auto dark = [&](int mx, int my) { return image.pixel((mx + 1) * moduleSize, (my + 1) * moduleSize) == 0; };
    EXPECT_TRUE(dark(moduleX, moduleY));
    EXPECT_TRUE(dark(moduleX + 6, moduleY + 6));
    // Module (1,1) lies in the light ring, while (3,3) is the centre of the dark 3x3 square.
    EXPECT_FALSE(dark(moduleX + 1, moduleY + 1));
    EXPECT_TRUE(dark(moduleX + 3, moduleY + 3));
}

TEST(LANNetworkHelpers, QRCodeScalesToTheRequestedSize) {
    const std::string url = "http://192.168.1.20:53318/";
    // A requested size of 1 is smaller than the code, so the image stays at one pixel per module:
    // 25 modules plus one border module on each side gives 27.
    const std::optional<LANQRCodeImage> small = LANNetworkHelpers::generateQRCodeImage(url, 1);
    ASSERT_TRUE(small.has_value());
    // Natural size: one pixel per module, version 2 (25 modules) at level M, plus the border.
    EXPECT_EQ(small->pixelWidth, 27);
    EXPECT_EQ(small->pixelHeight, 27);
    EXPECT_EQ(small->displaySize, 1);
    expectFinderPattern(*small, 1, 0, 0);
    // The other finder patterns start at module 18 = 25 - 7.
    expectFinderPattern(*small, 1, 18, 0);
    expectFinderPattern(*small, 1, 0, 18);

    // 270 = 27 * 10, so each module becomes a 10-pixel square.
    const std::optional<LANQRCodeImage> big = LANNetworkHelpers::generateQRCodeImage(url, 270);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->pixelWidth, 270);
    EXPECT_EQ(big->pixels.size(), 270u * 270u);
    expectFinderPattern(*big, 10, 0, 0);
    expectFinderPattern(*big, 10, 18, 0);

    // An empty text, and one too long for any QR version checked here, both yield no image.
    EXPECT_FALSE(LANNetworkHelpers::generateQRCodeImage("", 100).has_value());
    EXPECT_FALSE(LANNetworkHelpers::generateQRCodeImage(std::string(3000, 'x'), 100).has_value());
}

}  // namespace

namespace {

// Comments, nameserver and options lines are ignored. Names are lowercased with trailing dots
// dropped. "corp.example" comes from both the full name and the domain line but appears once, so
// duplicates are dropped in first-seen order.
TEST(LANNetworkHelpers, MachineNamesComeFromTheHostNameAndTheResolver) {
    const std::string resolver = "# generated\nnameserver 10.0.0.1\nsearch lan Office.Example.\ndomain corp.example  # note\n"
                                 "options ndots:2\n";
    EXPECT_EQ(LANNetworkHelpers::machineNames("Desk", "desk.corp.example.", resolver),
              (std::vector<std::string>{"desk", "desk.local", "desk.corp.example", "desk.lan", "desk.office.example"}));
    // A host name set as a full name still answers to its first label.
    EXPECT_EQ(LANNetworkHelpers::machineNames("desk.home.arpa", "", ""),
              (std::vector<std::string>{"desk.home.arpa", "desk", "desk.local"}));
    // With no host name there are no names, even when a full name and resolver text are given.
    EXPECT_TRUE(LANNetworkHelpers::machineNames("", "x.example", resolver).empty());
}

TEST(LANNetworkHelpers, OnlyAddressesLocalhostAndOwnNamesNameThisMachine) {
    // This gives "desk" with ".local", the full name and the "lan" search suffix.
    const std::vector<std::string> own = LANNetworkHelpers::machineNames("desk", "desk.corp.example", "search lan\n");
    // The table shows what is accepted. IP literals count only as dotted quads or bracketed IPv6,
    // with an optional zone. The port is optional but must be numeric. One trailing dot and any
    // letter case are allowed. Names must equal one of this machine's names exactly, so suffixes,
    // subdomains and numeric or hex address spellings are rejected.
    const struct {
        const char* host;
        bool accepted;
    } cases[] = {
        {"192.168.1.20:53318", true},
        {"10.0.0.5", true},
        {"[fe80::1]:53318", true},
        {"[fe80::1%25eth0]:53318", true},
        {"[::ffff:192.168.1.20]", true},
        {"localhost:53318", true},
        {"LocalHost.", true},
        {"desk:53318", true},
        {"desk.", true},
        {"DESK.local:53318", true},
        {"desk.local.:53318", true},
        {"desk.lan", true},
        {"desk.corp.example:53318", true},
        {"attacker.example:53318", false},
        {"desk.attacker.example", false},
        {"desk.local.attacker.example", false},
        {"localhost.attacker.example", false},
        {"sub.localhost", false},
        {"desk..", false},
        {"lan", false},
        {"192.168.1.20.nip.io", false},
        {"3232235796", false},
        {"0xc0.0xa8.1.20", false},
        {"[fe80::1", false},
        {"[fe80::1]x", false},
        {"[attacker.example]", false},
        {"::1", false},
        {"desk:port", false},
        {":53318", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LANNetworkHelpers::hostNamesThisMachine(c.host, own), c.accepted) << c.host;
    }
}

}  // namespace

namespace {

// IPv4 and IPv4-mapped addresses stand alone. IPv6 addresses keep their first 64 bits plus any
// zone, so link-local peers on different interfaces stay apart. Text that is no address comes back
// unchanged.
TEST(LANNetworkHelpers, NetworksAreAnIPv4AddressOrAnIPv6PrefixOnItsLink) {
    const struct {
        const char* address;
        const char* group;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"fe80::1%eth0", "fe80::/64%eth0"},
        {"fe80::2%eth1", "fe80::/64%eth1"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LANNetworkHelpers::peerGroup(c.address), c.group) << c.address;
    }
}

}  // namespace
