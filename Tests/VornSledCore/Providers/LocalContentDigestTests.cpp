#include "LocalFileProvider.h"
#include "VornChecksum.h"
#include "VornTaskCancelled.h"
#include "VornTestDigests.h"
#include "VornTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

// Read here: a regular file has its digest; a link (never followed), a pipe, a folder or a file
// that is not there has none.
TEST(LocalContentDigests, OnlyRegularFilesAreRead) {
    const VornTestTempDir temp;
    temp.write("plain.txt", "plain bytes");
    temp.write("empty", "");
    fs::create_symlink(temp / "plain.txt", temp / "link");
    ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
    fs::create_directory(temp / "folder");
    std::vector<SledFileEntry> files;
    for (const char* name : {"plain.txt", "empty", "link", "pipe", "folder", "missing"}) {
        SledFileEntry entry;
        entry.name = name;
        entry.path = (temp / name).string();
        files.push_back(entry);
    }
    const LocalFileProvider provider;
    EXPECT_EQ(provider.contentDigests(files, SledContentDigest::md5, {}),
              (std::map<std::string, std::string>{{files[0].path, vornTestMD5Hex("plain bytes")},
                                                  {files[1].path, vornTestMD5Hex("")}}));
    EXPECT_EQ(provider.contentDigests(files, SledContentDigest::sha256, {}),
              (std::map<std::string, std::string>{{files[0].path, VornSHA256::hexDigest("plain bytes")},
                                                  {files[1].path, VornSHA256::hexDigest("")}}));
}

// A long list is read several files at once: every digest lands with its own file, and a stop
// request ends the reading with VornTaskCancelled.
TEST(LocalContentDigests, ManyFilesEachGetTheirOwnDigest) {
    const VornTestTempDir temp;
    std::vector<SledFileEntry> files;
    std::map<std::string, std::string> expected;
    for (int index = 0; index < 700; ++index) {
        const std::string content = "file " + std::to_string(index) + std::string(static_cast<std::size_t>(index), 'x');
        SledFileEntry entry;
        entry.name = "f" + std::to_string(index);
        entry.path = temp.write(entry.name, content).string();
        if (index % 100 != 7) {
            expected.emplace(entry.path, vornTestMD5Hex(content));
        } else {
            fs::remove(entry.path);  // gone before it is read: no digest
        }
        files.push_back(entry);
    }
    const LocalFileProvider provider;
    EXPECT_EQ(provider.contentDigests(files, SledContentDigest::md5, {}), expected);

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW((void)provider.contentDigests(files, SledContentDigest::md5, stopped.get_token()), VornTaskCancelled);
}
