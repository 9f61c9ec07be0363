#!/usr/bin/env bash
# Signs Windows programs and installers in place with osslsigncode (Authenticode, SHA-256),
# with the site's certificate:
#
#   KORVEL_SIGN_PKCS12         the certificate and its private key, a .p12 or .pfx file
#   KORVEL_SIGN_PASSWORD_FILE  a file whose first line is the password of that file, or
#   KORVEL_SIGN_PASSWORD       the password itself (the file wins when both are set)
#   KORVEL_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server, optional: with its timestamp a
#                              signature stays valid after the certificate expires
#
#   packaging/windows/sign.sh FILE...
#
# Without KORVEL_SIGN_PKCS12 it signs nothing and says so in one line. The password reaches
# osslsigncode only through a file (-readpass), never on a command line where any user's ps
# would see it, and nothing here prints it.
set -euo pipefail

if [[ -z ${KORVEL_SIGN_PKCS12:-} ]]; then
  echo "not signed: KORVEL_SIGN_PKCS12 is not set"
  exit 0
fi
fail() {
  echo "sign.sh: $*" >&2
  exit 1
}
[[ -r $KORVEL_SIGN_PKCS12 ]] ||
  fail "cannot read the certificate KORVEL_SIGN_PKCS12=$KORVEL_SIGN_PKCS12"
command -v osslsigncode >/dev/null ||
  fail "osslsigncode is missing: install it (apt-get install osslsigncode, or tools/setup.sh)"

private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
if [[ -n ${KORVEL_SIGN_PASSWORD_FILE:-} ]]; then
  [[ -r $KORVEL_SIGN_PASSWORD_FILE ]] ||
    fail "cannot read the password file KORVEL_SIGN_PASSWORD_FILE=$KORVEL_SIGN_PASSWORD_FILE"
  password_file=$KORVEL_SIGN_PASSWORD_FILE
elif [[ -n ${KORVEL_SIGN_PASSWORD+set} ]]; then
  # mktemp -d made the folder for this user alone; printf is a shell builtin, so the
  # password is in no process's arguments.
  password_file=$private/password
  (umask 077 && printf '%s\n' "$KORVEL_SIGN_PASSWORD" >"$password_file")
  unset KORVEL_SIGN_PASSWORD # nor in osslsigncode's environment
else
  fail "KORVEL_SIGN_PKCS12 is set, but neither KORVEL_SIGN_PASSWORD_FILE nor KORVEL_SIGN_PASSWORD"
fi

timestamp=()
[[ -n ${KORVEL_SIGN_TIMESTAMP_URL:-} ]] && timestamp=(-ts "$KORVEL_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  signed=$private/$(basename "$file")
  # Only osslsigncode's own error lines are shown: they name the cause (a wrong password,
  # a file it cannot sign) and never hold the password.
  if ! osslsigncode sign -pkcs12 "$KORVEL_SIGN_PKCS12" -readpass "$password_file" -h sha256 \
    -n KORVEL "${timestamp[@]}" -in "$file" -out "$signed" >"$private/log" 2>&1; then
    cat "$private/log" >&2
    fail "could not sign $file with $KORVEL_SIGN_PKCS12 (is the password right?)"
  fi
  # cat keeps the file's own permissions and owner.
  cat "$signed" >"$file"
  rm -f "$signed"
  echo "signed: $file"
done
