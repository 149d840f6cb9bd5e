#!/bin/sh
set -e
cd /opt/x || exit 1
exec ./run "$@"
