/*
 * Creates the offline renderer with the first job and passes that job and later ones on.
 */
#include "engine/export/MixExport.h"

namespace corvantix::mixexport
{
MixExport::MixExport (Needs n) : needs (n) {}

void MixExport::start (Job job)
{
    if (renderer == nullptr)
        renderer = std::make_unique<OfflineMixRenderer> (needs.engine);
    renderer->startJob (std::move (job));
}
} // namespace corvantix::mixexport
