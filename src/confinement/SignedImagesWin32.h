#pragma once

// The worker's own mitigation, once its library is loaded (kSignedImagesLayer): no image but
// the system's own signed ones may follow it, so that nothing planted beside the file or the
// program is loaded later. False where the system has no such policy or refuses it.
bool AllowOnlySystemSignedImages();
