#!/bin/sh
# Signs an installed ostrel_centre.app inside out with the hardened runtime and
# a secure timestamp, has it notarised and staples the ticket; then puts it in
# Ostrel.dmg, signs, notarises and staples that too. Needs Xcode's command line
# tools, a "Developer ID Application" identity in the keychain and a notarytool
# profile stored once with `xcrun notarytool store-credentials` (docs/macos.md).
#
#   packaging/macos/sign-and-notarize.sh APP IDENTITY PROFILE [OUTPUT_DIR]
set -eu
[ $# -ge 3 ] || { echo "usage: $0 APP IDENTITY PROFILE [OUTPUT_DIR]" >&2; exit 2; }
app=$1
identity=$2
profile=$3
out=${4:-.}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sign() {
  codesign --force --options runtime --timestamp --sign "$identity" "$@"
}

# Nested code first: every library and plugin, then each framework as a whole,
# then the command line, last the bundle with the window's entitlements.
# (find ... -exec {} + fails when a codesign does.)
find "$app/Contents/Frameworks" "$app/Contents/PlugIns" -type f -name '*.dylib' \
  -exec codesign --force --options runtime --timestamp --sign "$identity" {} +
find "$app/Contents/Frameworks" -maxdepth 1 -type d -name '*.framework' \
  -exec codesign --force --options runtime --timestamp --sign "$identity" {} +
sign "$app/Contents/MacOS/ostrel"
sign --entitlements "$here/ostrel_centre.entitlements" "$app"
codesign --verify --deep --strict --verbose=2 "$app"

# The notary service takes a zip of the bundle; the ticket is stapled to the bundle.
ditto -c -k --keepParent "$app" "$work/ostrel_centre.zip"
xcrun notarytool submit "$work/ostrel_centre.zip" --keychain-profile "$profile" --wait
xcrun stapler staple "$app"

# The disk image people download: the bundle under its display name, and a
# link to /Applications to drag it onto.
mkdir "$work/image"
ditto "$app" "$work/image/Ostrel.app"
ln -s /Applications "$work/image/Applications"
hdiutil create -volname Ostrel -srcfolder "$work/image" -ov -format UDZO "$out/Ostrel.dmg"
codesign --timestamp --sign "$identity" "$out/Ostrel.dmg"
xcrun notarytool submit "$out/Ostrel.dmg" --keychain-profile "$profile" --wait
xcrun stapler staple "$out/Ostrel.dmg"
spctl --assess --type open --context context:primary-signature --verbose "$out/Ostrel.dmg"
