#pragma once

#include "result.h"
#include "tagset.h"

class QFile;
struct CompletionRecord;

#include <QString>
#include <QStringList>

#include <atomic>

// Carrying the tags and cover pictures of a converted input over to its
// output, WMA (ASF) to Ogg or Ogg to WMA, through TagLib's unified property
// names: WM/Year and DATE, WM/TrackNumber and TRACKNUMBER, WM/PartOfSet and
// DISCNUMBER map onto each other, WM/Picture and METADATA_BLOCK_PICTURE too.
// Reading the input (readTagSet(), which parses untrusted bytes, only ever
// in a child of its own: see TagReaderProcess) and writing the output
// (writeTagSet(), in the program itself) are separate steps joined by a
// TagSet.

// Writes tags into the converted file that output holds, which then holds them
// and nothing else of what the unified names cover (what the converter wrote
// about itself goes). Every value keeps its place among its name's values,
// and the pictures their order.
//
// A WMA output gets what WMA can hold: TITLE, ARTIST, COPYRIGHT and COMMENT
// have their first value in the content description object (at most 32,766
// UTF-16 units each, its 16-bit byte lengths counting a terminating zero) and
// any further values in Title, Author, Copyright and Description attributes;
// a name with one value that fits in 65,535 bytes goes to the extended
// content description, every other value to the metadata library (at most
// 65,535 values in all). What does not fit is cut at a character boundary,
// or the last values of the longest lists are left out, and each cut is
// described in the list returned ("TITLE (40,000 characters, 32,766
// kept)", "GENRE (70,000 values, 65,535 kept)"); further values of TITLE,
// ARTIST, COPYRIGHT or COMMENT that find no room are joined to the first
// with "; " instead.
//
// converted is read from its start (the very file the converter wrote,
// opened in the run's own room) and copied into tagged, an empty file open
// for writing, with the new tags (the audio is streamed across, never held
// in memory whole). tagged is flushed and synced to the disk before this
// returns: when anything fails, the reason says why (a full disk: the
// system's own words), and tagged is not to be used.
//
// With record (the input as it was when its conversion started), the output
// also gets the record of its completion (completionrecord.h), with its own
// final size filled in, even when tags is empty. tags is taken by value so
// that a caller done with its own can move them in rather than have a copy
// made of values that may take tens of MiB.
//
// With stop, the write may run on a thread of its own: once *stop is set it
// ends within milliseconds, failed with the reason "the write was stopped",
// whatever step it was at.
Result<QStringList> writeTagSet(TagSet tags, QFile &converted, QFile &tagged, const CompletionRecord *record = nullptr,
                                const std::atomic<bool> *stop = nullptr);


// The same for a file on its own (tests, benchmarks, fuzzing): the file at
// path is rewritten with the tags through a copy beside it, which takes its
// name once whole; on failure the file is left as it was.
Result<QStringList> rewriteWithTags(TagSet tags, const QString &path, const CompletionRecord *record = nullptr);
