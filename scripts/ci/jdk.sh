#!/usr/bin/env bash
# JDK 17 and Maven from Debian when missing (Maven then fetches plugins and
# dependencies from Maven Central).
set -euo pipefail
if command -v mvn >/dev/null && command -v javac >/dev/null; then exit 0; fi
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
$sudo_cmd apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq openjdk-17-jdk-headless maven
