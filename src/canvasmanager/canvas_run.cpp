// Running every node of the canvas (stand-in until the workflow executor lands).
#include "canvasmanager/canvas_widget.h"

#include <cstdio>

void CanvasWidget::run_all_nodes()
{
    std::printf("Run is not available yet\n");
    std::fflush(stdout);
}
