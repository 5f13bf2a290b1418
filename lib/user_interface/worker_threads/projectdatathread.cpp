/*
 * An empty thread body, with a destructor that waits for it.
 */
#include "projectdatathread.h"

ProjectDataThread::ProjectDataThread() : hv::util::WorkerThread(nullptr) {}

ProjectDataThread::~ProjectDataThread()
{
    wait();
}

void ProjectDataThread::run() {}
