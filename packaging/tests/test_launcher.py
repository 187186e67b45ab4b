"""The AppImage launcher's environment: GDK_BACKEND, GTK_THEME from the
desktop's GNOME theme (or APPIMAGE_GTK_THEME), XDG_DATA_DIRS and module
paths. The launcher runs in a scratch AppImage directory whose program is a
stub that reports its environment, with a stub gsettings on a PATH that holds
only the tools the launcher needs."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import env_path

TOOLS = ("sh", "tr", "readlink", "dirname", "env")
STUB_PROGRAM = """#!/bin/sh
/usr/bin/env -0 > "$REPORT"
printf '%s\\0' "$0" "$@" > "$REPORT.args"
"""
# Answers only the one key the launcher should ask for, as gsettings prints it.
STUB_GSETTINGS = """#!/bin/sh
if [ "$*" = "get org.gnome.desktop.interface gtk-theme" ]; then
  printf '%s\\n' "$STUB_THEME"
  exit "${STUB_STATUS:-0}"
fi
echo "No such schema or key: $*" >&2
exit 1
"""


@pytest.fixture
def appdir(tmp_path):
    d = tmp_path / "Fern lake.AppDir"
    (d / "usr" / "bin").mkdir(parents=True)
    shutil.copy(env_path("FERNLAKE_APPRUN"), d / "AppRun")
    program = d / "usr" / "bin" / "fernlake"
    program.write_text(STUB_PROGRAM)
    program.chmod(0o755)
    return d


def make_path(tmp_path, gsettings):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir(exist_ok=True)
    for tool in TOOLS:
        link = bin_dir / tool
        if not link.exists():
            link.symlink_to(shutil.which(tool))
    stub = bin_dir / "gsettings"
    if gsettings:
        stub.write_text(STUB_GSETTINGS)
        stub.chmod(0o755)
    elif stub.exists():
        stub.unlink()
    return str(bin_dir)


def launch(appdir, tmp_path, env=None, args=(), gsettings=True, apprun=None):
    """Runs the launcher; returns (environment, argv) the program saw."""
    report = tmp_path / "report"
    full_env = {"PATH": make_path(tmp_path, gsettings), "REPORT": str(report),
                "HOME": str(tmp_path)}
    full_env.update(env or {})
    subprocess.run([str(apprun or appdir / "AppRun"), *args], env=full_env, cwd=tmp_path,
                   check=True, timeout=10)
    seen = dict(item.split("=", 1) for item in report.read_text().split("\0") if item)
    argv = report.with_name("report.args").read_text().split("\0")[:-1]
    return seen, argv


@pytest.mark.parametrize("desktop_theme, status, extra, expected", [
    ("'Adwaita-dark'", 0, {}, "Adwaita:dark"),
    ("'Yaru-DARK'", 0, {}, "Adwaita:dark"),
    ("'Adwaita'", 0, {}, "Adwaita:light"),
    ("''", 0, {}, "Adwaita:light"),
    # gsettings fails (no schema, no backend): light.
    ("", 1, {}, "Adwaita:light"),
    (None, 0, {}, "Adwaita:light"),
    ("'Adwaita-dark'", 0, {"APPIMAGE_GTK_THEME": "HighContrast"}, "HighContrast"),
    ("'Adwaita'", 0, {"APPIMAGE_GTK_THEME": "Adwaita:dark"}, "Adwaita:dark"),
    # An empty override is no override.
    ("'Adwaita-dark'", 0, {"APPIMAGE_GTK_THEME": ""}, "Adwaita:dark"),
    # The launcher decides GTK_THEME and GDK_BACKEND whatever it inherits.
    ("'Adwaita'", 0, {"GTK_THEME": "Yaru:dark", "GDK_BACKEND": "wayland"}, "Adwaita:light"),
], ids=["dark", "dark-any-case", "light", "empty-name", "gsettings-fails", "no-gsettings",
        "override", "override-light-desktop", "empty-override", "inherited-values"])
def test_theme_and_backend(appdir, tmp_path, desktop_theme, status, extra, expected):
    env = dict(extra)
    if desktop_theme is not None:
        env.update(STUB_THEME=desktop_theme, STUB_STATUS=str(status))
    seen, _ = launch(appdir, tmp_path, env=env, gsettings=desktop_theme is not None)
    assert seen["GTK_THEME"] == expected
    assert seen["GDK_BACKEND"] == "x11"
    assert seen.get("APPIMAGE_GTK_THEME") == extra.get("APPIMAGE_GTK_THEME")


@pytest.mark.parametrize("inherited, rest", [
    (None, "/usr/local/share:/usr/share"),
    ("", "/usr/local/share:/usr/share"),
    ("/opt/a/share:/usr/share", "/opt/a/share:/usr/share"),
], ids=["unset", "empty", "set"])
def test_data_dirs_put_the_package_first(appdir, tmp_path, inherited, rest):
    env = {"STUB_THEME": "'Adwaita'"}
    if inherited is not None:
        env["XDG_DATA_DIRS"] = inherited
    seen, _ = launch(appdir, tmp_path, env=env)
    assert seen["XDG_DATA_DIRS"] == f"{appdir}/usr/share:{rest}"


MODULE_VARIABLES = {
    "GSETTINGS_SCHEMA_DIR": "usr/share/glib-2.0/schemas",
    "GTK_PATH": "usr/lib/gtk-3.0",
    "GTK_IM_MODULE_FILE": "usr/lib/gtk-3.0/3.0.0/immodules.cache",
    "GDK_PIXBUF_MODULE_FILE": "usr/lib/gdk-pixbuf-2.0/2.10.0/loaders.cache",
}


def test_module_paths_point_into_the_package_only_for_what_it_carries(appdir, tmp_path):
    # Nothing bundled: the host's modules stay in use, inherited paths kept.
    seen, _ = launch(appdir, tmp_path, env={"STUB_THEME": "'Adwaita'", "GTK_PATH": "/host/gtk"})
    assert seen["GTK_PATH"] == "/host/gtk"
    assert not any(name in seen for name in MODULE_VARIABLES if name != "GTK_PATH")

    for relative in MODULE_VARIABLES.values():
        target = appdir / relative
        if target.suffix == ".cache":
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text("")
        else:
            target.mkdir(parents=True, exist_ok=True)
    seen, _ = launch(appdir, tmp_path, env={"STUB_THEME": "'Adwaita'", "GTK_PATH": "/host/gtk"})
    assert {name: seen.get(name) for name in MODULE_VARIABLES} == {
        name: f"{appdir}/{relative}" for name, relative in MODULE_VARIABLES.items()}


def test_arguments_pass_through_and_a_link_to_the_launcher_works(appdir, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    link = elsewhere / "fernlake-launcher"
    link.symlink_to(appdir / "AppRun")
    args = ["--flag", "two words", "", "*"]
    seen, argv = launch(appdir, tmp_path, env={"STUB_THEME": "'Adwaita'"}, args=args,
                        apprun=link)
    # argv[0] keeps the program's own path.
    assert argv == [str(appdir / "usr" / "bin" / "fernlake"), *args]
    assert seen["XDG_DATA_DIRS"].startswith(f"{appdir}/usr/share:")
