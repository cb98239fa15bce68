#pragma once

#include "fileidentity.h"
#include "inputsignature.h"

#include <QString>

#include <optional>

// The signature (first bytes) of the file listed at path with identity,
// read without waiting on whatever stands there now (a FIFO put at the path
// since it was listed); nothing when there is no identity or the file there
// is another, which its row then says.
std::optional<Signature> listedSignature(const QString &path, const std::optional<FileId> &identity);
