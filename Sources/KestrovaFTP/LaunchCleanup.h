#pragma once

#include <QString>

namespace Kestrova {

// The folder of Quick Look and drag-out copies: "Preview" in the application's folder under
// the user's cache folder. Empty when the system names no cache folder.
QString previewCacheFolder();

// Deletes what the last run left in the preview cache, without blocking the UI thread: the
// folder is first moved aside (one rename, so copies made by this run from now on land in a
// fresh folder) and then removed on a worker thread together with any folder an earlier
// launch moved aside but could not finish removing. Every failure is ignored: there is no
// one to tell and the next launch tries again.
void removePreviewCacheInBackground(const QString& previewFolder = previewCacheFolder());

// The same, on the calling thread; for tests and the worker.
void removePreviewCache(const QString& previewFolder);

} // namespace Kestrova
