// Immediate custom action of the package (Package.wxs): the install folder
// as the settings program expects it in the install-information key, without
// the trailing backslash that every folder property of the installer has.
function setInfoFolder() {
    Session.Property("KqInfoFolder") = Session.Property("INSTALLDIR").replace(/\\+$/, "");
    return 1; // success
}
