#include "projectdatathread.h"

ProjectDataThread::ProjectDataThread() : QThread(nullptr) {}

ProjectDataThread::~ProjectDataThread()
{
    wait();
}

void ProjectDataThread::run() {}
