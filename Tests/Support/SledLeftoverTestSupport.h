#pragma once

#include "SledTemporaryFileName.h"
#include "VornTestSupport.h"
#include "VornUUID.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

// The holder part of a temporary file's name as an earlier build wrote it: the writer's pid, start
// time and boot. Such a writer held no lock, so its file shows nothing about whether it still runs.
inline std::string sledLocklessOwnerTag() { return "4194301-12345-0123456789ab"; }

// A hidden sibling of `destination` as a writer names it whose holder part is `holder` ("lock",
// "nolock", or an earlier build's owner tag).
inline std::string sledSiblingName(const std::string& destinationName, const std::string& holder,
                                   const std::string& label = "transfer") {
    return ".vornsled-" + (label.empty() ? std::string() : label + "-") + VornUUID::random().uuidString() + "." +
           sledDestinationKey(destinationName) + "." + holder + ".part";
}

// Ends this process by SIGKILL while it holds, half written, the temporary that a download through
// the transfer engine into `destination` is written to: the provider's hidden sibling (its label
// `providerLabel`) of the engine's landing name, each with a new random part, as a download killed
// half way leaves it. For a "threadsafe" death test.
[[noreturn]] inline void sledDieHoldingDownloadTemporary(const std::filesystem::path& destination,
                                                        std::string_view providerLabel) {
    const std::filesystem::path landing = sledUnheldSibling(destination, "transfer");
    SledHeldFile held = sledCreateHeldFile(sledHiddenSibling(landing, providerLabel), 0600);
    (void)vornWriteAll(held.holder.get(), "the first half of the file");
    std::raise(SIGKILL);
    std::abort();
}
