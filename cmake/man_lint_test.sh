#!/usr/bin/env bash
# Formats the manual page with every groff warning enabled; any message fails.
# Usage: man_lint_test.sh PAGE
set -euo pipefail

page=$1
if ! command -v groff >/dev/null; then
  echo "groff is not installed; skipping"
  exit 77
fi
out=$(groff -man -ww -z "$page" 2>&1)
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
