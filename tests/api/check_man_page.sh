#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the markup of a man page with mandoc: every warning fails.
# Usage: check_man_page.sh PAGE. Exit 77 (skipped) when mandoc is missing.
set -euo pipefail
if ! command -v mandoc >/dev/null; then
  echo "mandoc not installed; man page not checked"
  exit 77
fi
mandoc -T lint -W warning "$1"
