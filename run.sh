#!/usr/bin/env bash
# Installs what is missing, builds in build/ and starts Ferrilo, passing its arguments on
# (./run.sh -set=Docs runs the set Docs unattended). Set files beside build/ferrilo are kept.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
ferrilo_install >&2
ferrilo_build >&2
exec build/ferrilo "$@"
