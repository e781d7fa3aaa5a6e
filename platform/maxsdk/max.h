// Everything of the host SDK stand-in in one include.
#pragma once

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/ifnpub.h"
#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/interface.h"
#include "platform/maxsdk/interval.h"
#include "platform/maxsdk/iosave.h"
#include "platform/maxsdk/iparamb2.h"
#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/max_types.h"
#include "platform/maxsdk/object.h"
#include "platform/maxsdk/ref.h"
#include "platform/maxsdk/render_instance.h"
#include "platform/maxsdk/scene_file.h"
#include "platform/maxsdk/texmap.h"
#include "platform/maxsdk/viewport.h"
#include "platform/maxsdk/window.h"
