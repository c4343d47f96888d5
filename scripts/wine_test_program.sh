#!/usr/bin/env bash
# Starts a Windows test program under wine once the wine server of the one before has ended: a
# program started while that server shuts down can fail to start at all, with no output.
timeout 60 wineserver -w 2>/dev/null || true
exec wine "$@"
