#!/bin/sh
# Installs the two peer programs of bench_poisson and a virtual X server for
# meshlabserver. Bench only: CI neither installs nor runs them.
set -e
apt-get update
apt-get install -y meshlab colmap xvfb
