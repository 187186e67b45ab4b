"""The built .deb, .rpm and AppImage directory: lint results, contents,
permissions, dependencies and size."""
import os
import re
import stat
import subprocess
import xml.etree.ElementTree as ET

from conftest import desktop_entry, env_path, env_text, run

MiB = 1024 * 1024

# Warnings (and the one error) accepted, with the reason each is right here.
ACCEPTED_RPMLINT = {
    "no-signature": "packages are signed when they are published, with the publisher's key "
                    "(rpmsign --addsign); the build has no key",
    "no-url-tag": "the product declares no homepage",
    "invalid-license": "no SPDX identifier exists for a proprietary licence; LicenseRef- is "
                       "SPDX's form for one of the licensor's own",
    "name-repeated-in-summary": "the site carries the product's name; the summary names it",
    "no-manual-page-for-binary": "rpmlint 2.4 records the manual section instead of the page "
                                 "name; usr/share/man/man1/fernlake.1.gz is there",
}
ACCEPTED_LINTIAN = {}


def lint_tags(output, pattern):
    return sorted({(m.group(1), m.group(2)) for m in re.finditer(pattern, output, re.M)})


def test_lintian_reports_no_errors_or_warnings(deb):
    res = run(["lintian", deb])
    tags = lint_tags(res.stdout, r"^([EW]): \S+: (\S+)")
    assert [t for t in tags if t[1] not in ACCEPTED_LINTIAN] == [], res.stdout
    assert res.returncode == 0, res.stdout + res.stderr


def test_rpmlint_reports_only_accepted_messages(rpm):
    res = run(["rpmlint", "-c", env_path("FERNLAKE_RPMLINT_CONFIG"), rpm])
    assert "1 packages and 0 specfiles checked" in res.stdout, res.stdout + res.stderr
    tags = lint_tags(res.stdout, r"^\S+: ([EW]): (\S+)")
    assert [t for t in tags if t[1] not in ACCEPTED_RPMLINT] == [], res.stdout


def deb_entries(deb):
    """{path: (mode, owner)} of every member of the .deb's data."""
    res = subprocess.run(f"dpkg-deb --fsys-tarfile '{deb}' | tar -tv --numeric-owner -f -",
                         shell=True, capture_output=True, text=True, check=True)
    entries = {}
    for line in res.stdout.splitlines():
        perms, owner, _size, _date, _time, name = line.split(None, 5)
        name = name.split(" -> ")[0]
        entries["/" + name.lstrip("./").rstrip("/")] = (perms, owner)
    entries.pop("/", None)
    return entries


def rpm_entries(rpm):
    res = run(["rpm", "-qp", "--qf", "[%{FILEMODES:perms} %{FILEUSERNAME}/%{FILEGROUPNAME} "
               "%{FILENAMES}\n]", rpm], check=True)
    entries = {}
    for line in res.stdout.splitlines():
        perms, owner, name = line.split(" ", 2)
        entries[name] = (perms, owner)
    return entries


def test_files_permissions_and_owners(deb, rpm):
    deb_files = deb_entries(deb)
    for path, (perms, owner) in deb_files.items():
        expected = "drwxr-xr-x" if perms.startswith("d") else (
            "-rwxr-xr-x" if path.startswith("/usr/bin/") else "-rw-r--r--")
        assert (perms, owner) == (expected, "0/0"), path

    # The .rpm holds the same files with the same modes; the directories it
    # owns are its own, the shared ones belong to the file system package
    # and the icon theme.
    rpm_files = rpm_entries(rpm)
    owner = {"0/0": "root/root"}
    assert {p: (m, owner[o]) for p, (m, o) in deb_files.items() if not m.startswith("d")} == \
           {p: v for p, v in rpm_files.items() if not v[0].startswith("d")}
    assert sorted(p for p, v in rpm_files.items() if v[0].startswith("d")) == \
           ["/usr/lib/fernlake", "/usr/lib/fernlake/web-extensions",
            "/usr/share/doc/" + env_text("FERNLAKE_PACKAGE_NAME")]


def loaded_libraries(binary):
    """{soname: path} of the libraries the binary names, as the loader finds them."""
    out = run(["readelf", "-d", binary], check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)
    found = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", binary], check=True).stdout,
                            re.M))
    return {soname: found[soname] for soname in needed}


def owning_package(path):
    # Merged /usr: dpkg may know the file under either name.
    alternatives = [path, path.removeprefix("/usr")] if path.startswith("/usr/") else \
                   [path, "/usr" + path]
    for candidate in alternatives:
        res = run(["dpkg-query", "-S", candidate])
        if res.returncode == 0:
            return res.stdout.split(":")[0]
    raise AssertionError(f"no package owns {path}")


def test_dependencies_come_from_the_linked_libraries(deb, rpm, deb_root):
    binary = deb_root / "usr" / "bin" / env_text("FERNLAKE_PROGRAM")
    libraries = loaded_libraries(binary)
    assert "libwebkit2gtk-4.1.so.0" in libraries

    depends = run(["dpkg-deb", "-f", deb, "Depends"], check=True).stdout
    depended = {d.split()[0] for d in depends.replace("\n", " ").split(",") if d.strip()}
    owners = {owning_package(path) for path in libraries.values()}
    assert owners <= depended, f"missing from Depends: {owners - depended}"

    requires = set(run(["rpm", "-qpR", rpm], check=True).stdout.split())
    assert {f"{soname}()(64bit)" for soname in libraries} <= requires


def test_page_extension_is_installed_beside_the_program(deb, rpm, deb_root):
    """The program finds its web-process extension at ../lib/fernlake/web-extensions
    relative to itself; the module links the engine's web-extension API and,
    for the site rule it shares with the program, ICU and the C++ runtime,
    which the engine's web process has loaded already."""
    module = deb_root / "usr/lib/fernlake/web-extensions/page-bridge.so"
    assert sorted(p.name for p in module.parent.iterdir()) == ["page-bridge.so"]
    symbols = run(["nm", "-D", "--defined-only", module], check=True).stdout.split()
    assert symbols[-1] == "webkit_web_extension_initialize_with_user_data"
    assert ".symtab" not in run(["readelf", "-S", module], check=True).stdout
    libraries = loaded_libraries(module)
    assert set(libraries) <= {"libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0",
                              "libglib-2.0.so.0", "libgobject-2.0.so.0", "libc.so.6",
                              "libicuuc.so.72", "libstdc++.so.6", "libgcc_s.so.1",
                              "libm.so.6"}, libraries
    depends = run(["dpkg-deb", "-f", deb, "Depends"], check=True).stdout
    depended = {d.split()[0] for d in depends.replace("\n", " ").split(",") if d.strip()}
    assert {owning_package(path) for path in libraries.values()} <= depended
    requires = set(run(["rpm", "-qpR", rpm], check=True).stdout.split())
    assert {f"{soname}()(64bit)" for soname in libraries} <= requires


def test_installed_size_is_small(deb_root):
    files = [p for p in deb_root.rglob("*") if p.is_file()]
    total = sum(p.stat().st_size for p in files)
    binary = deb_root / "usr" / "bin" / env_text("FERNLAKE_PROGRAM")
    print(f"installed: {total} bytes in {len(files)} files; program {binary.stat().st_size}")
    assert total < MiB
    assert ".symtab" not in run(["readelf", "-S", binary], check=True).stdout


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def test_installed_entry_metainfo_and_icons_refer_to_each_other(deb_root):
    share = deb_root / "usr" / "share"
    res = run(["appstreamcli", "validate-tree", "--no-net", deb_root])
    assert res.returncode == 0, res.stdout + res.stderr

    app_id = env_text("FERNLAKE_APP_ID")
    component = ET.parse(share / "metainfo" / f"{app_id}.metainfo.xml").getroot()
    assert component.findtext("id") == app_id
    launchable = component.findtext("launchable[@type='desktop-id']")
    entry = desktop_entry(share / "applications" / launchable)
    assert (deb_root / "usr" / "bin" / entry["Exec"]).is_file()
    for size in (32, 128, 256):
        icon = share / "icons" / "hicolor" / f"{size}x{size}" / "apps" / f"{entry['Icon']}.png"
        assert png_size(icon) == (size, size)


def tree(root):
    """{relative path: file bytes, or link target} of a directory tree."""
    out = {}
    for path in sorted(root.rglob("*")):
        rel = str(path.relative_to(root))
        if path.is_symlink():
            out[rel] = ("link", os.readlink(path))
        elif path.is_file():
            out[rel] = (stat.S_IMODE(path.stat().st_mode), path.read_bytes())
    return out


def test_appdir_holds_the_installed_tree_and_its_entry_points(appdir, deb_root):
    app_id = env_text("FERNLAKE_APP_ID")
    own = tree(appdir)
    usr = {k: v for k, v in own.items() if k.startswith("usr/")}
    assert usr == tree(deb_root)  # same files, same bytes (stripped alike), same modes
    share = appdir / "usr" / "share"
    assert {k: v for k, v in own.items() if not k.startswith("usr/")} == {
        "AppRun": (0o755, env_path("FERNLAKE_APPRUN").read_bytes()),
        f"{app_id}.desktop": (0o644, (share / "applications" / f"{app_id}.desktop").read_bytes()),
        f"{app_id}.png": (0o644, (share / "icons/hicolor/256x256/apps" / f"{app_id}.png")
                          .read_bytes()),
        ".DirIcon": ("link", f"{app_id}.png"),
    }


def squashfs_listing(image, offset=0):
    res = run(["unsquashfs", "-o", str(offset), "-lls", "-d", "root", image], check=True)
    return sorted(line.split(None, 5)[0::5] for line in res.stdout.splitlines()
                  if line.startswith(("-", "d", "l")) and " root/root " in line)


def appdir_listing(appdir):
    return sorted([stat.filemode(p.lstat().st_mode),
                   "root" if p == appdir else f"root/{p.relative_to(appdir)}"]
                  for p in [appdir, *appdir.rglob("*")])


def test_squashfs_image_is_the_appdir_owned_by_root(appdir):
    image = env_path("FERNLAKE_SQUASHFS")
    listing = [[mode, name.split(" -> ")[0]] for mode, name in squashfs_listing(image)]
    assert listing == appdir_listing(appdir)


def test_appimage_is_the_runtime_followed_by_the_image(tmp_path):
    runtime = tmp_path / "runtime"
    runtime.write_bytes(b"\x7fELF-runtime-stand-in" * 100)
    out = tmp_path / "out"
    command = [
        "cmake", f"-DBUILD_DIR={env_text('FERNLAKE_BUILD_DIR')}",
        f"-DAPPDIR={out}/Fernlake.AppDir", f"-DAPPRUN={env_text('FERNLAKE_APPRUN')}",
        f"-DAPP_ID={env_text('FERNLAKE_APP_ID')}", "-DDATADIR=share",
        "-DMKSQUASHFS=mksquashfs", f"-DSQUASHFS={out}/image.squashfs",
        f"-DAPPIMAGE={out}/Fernlake.AppImage"]
    script = ["-P", env_text("FERNLAKE_APPIMAGE_SCRIPT")]
    subprocess.run(command + [f"-DRUNTIME={runtime}"] + script, check=True, capture_output=True)
    appimage = (out / "Fernlake.AppImage").read_bytes()
    image = (out / "image.squashfs").read_bytes()
    assert appimage == runtime.read_bytes() + image
    assert stat.S_IMODE((out / "Fernlake.AppImage").stat().st_mode) == 0o755
    # The image inside is readable at the runtime's end.
    assert squashfs_listing(out / "Fernlake.AppImage", len(runtime.read_bytes())) == \
           squashfs_listing(out / "image.squashfs")

    # Without a runtime there is no .AppImage, and a stale one is removed.
    subprocess.run(command + script, check=True, capture_output=True)
    assert not (out / "Fernlake.AppImage").exists()
    assert (out / "image.squashfs").read_bytes() == image  # fixed owners and times

    missing = subprocess.run(command + [f"-DRUNTIME={tmp_path}/absent"] + script,
                             capture_output=True, text=True)
    assert missing.returncode != 0
    assert f"{tmp_path}/absent does not exist" in " ".join(missing.stderr.split())
