#!/usr/bin/env bash
# Nothing to fetch yet.
exit 0
