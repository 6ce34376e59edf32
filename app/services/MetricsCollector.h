#pragma once

// The metrics collector lives with the engine it samples.
#include "engine/health/MetricsCollector.h"
