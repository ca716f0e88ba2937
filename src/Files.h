// The engine's file-system steps, all of them at once: reading, huge-page
// memory, copying, new files and folders, placing, staging names and the
// temporary folder (files/). Code that needs only some includes their headers.
#pragma once

#include "files/Copy.h"
#include "files/HugePages.h"
#include "files/NewFile.h"
#include "files/Place.h"
#include "files/Read.h"
#include "files/Staging.h"
#include "files/TemporaryFolder.h"
