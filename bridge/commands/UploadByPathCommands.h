#pragma once

#include "bridge/ActionTable.h"

class UploadWorker;
class SubidasPorRuta;

/** What the upload-by-path commands need of their owner. */
class UploadByPathCommandsHost
{
public:
    virtual ~UploadByPathCommandsHost() = default;
    virtual UploadWorker& uploadWorker() = 0;
    virtual SubidasPorRuta& subidasPorRuta() = 0;
};

/** One library file sent straight to the backend's audio-upload function or PUT to a signed
    https URL, each on a thread of its own, and the cancel of such a run. */
void registerUploadByPathHandlers (ActionTable& table, UploadByPathCommandsHost& host);
