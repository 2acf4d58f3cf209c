// What the file manager asks of the view on show (copy, select all, scroll,
// find, print), handed to the panel, the preview or the Office document, and
// answered on the channel.
#pragma once

#include "shared/channel.h"

namespace folvane {

// Acts on `request` and answers it "DONE <number> 0|1". A print through
// Office is answered before its dialog opens: the dialog stays up for as long
// as the person takes, far past the plug-in's wait.
void HandleViewRequestSta(const ViewRequest& request);

}  // namespace folvane
