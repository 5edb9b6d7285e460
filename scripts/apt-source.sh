# Sourced by the scripts that fetch Debian source packages
# (fetch-ffmpeg-source.sh, fetch-debian-source.sh):
#   . scripts/apt-source.sh
#   apt_source_download LABEL RELEASE DOWNLOAD_DIR PACKAGE=VERSION
# downloads the source package into DOWNLOAD_DIR through a throwaway apt
# configuration of its own: the system's lists and sources stay as they are.
# The archive address is taken from this machine's own apt sources (the
# archive serving the release suite itself, and the one serving
# "<suite>-security"), so no host name is written here; apt checks the index
# against the Debian archive keyring.
apt_source_download() (
  local label=$1 release=$2 download_dir=$3 wanted=$4
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  local targets line uri suite main_uri="" security_uri=""
  mapfile -t targets < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' | sort -u)
  for line in "${targets[@]}"; do
    uri=${line% *}; suite=${line#* }
    case "$suite" in
      *-security) security_uri=${security_uri:-$uri} ;;
      *-updates|*-backports|*-proposed-updates) ;;
      *) main_uri=${main_uri:-$uri} ;;
    esac
  done
  if [ -z "$main_uri" ]; then
    echo "$label: no Debian archive found in apt's sources (run apt-get update first)" >&2
    exit 1
  fi
  apt_dir=$(mktemp -d)
  trap 'rm -rf "$apt_dir"' EXIT
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  {
    echo "deb-src [signed-by=$keyring] $main_uri $release main"
    echo "deb-src [signed-by=$keyring] $main_uri $release-updates main"
    if [ -n "$security_uri" ]; then
      echo "deb-src [signed-by=$keyring] $security_uri $release-security main"
    fi
  } > "$apt_dir/sources.list"
  local apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Get::List-Cleanup=0"
    -o "Acquire::Languages=none"
  )
  apt-get "${apt_opts[@]}" -q update >&2
  cd "$download_dir"
  apt-get "${apt_opts[@]}" -q source --download-only "$wanted" >&2
)
