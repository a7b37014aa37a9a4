@echo off
rem Used by the other .cmd examples: sets TESKUIO to the program and
rem TESKUIO_HOW to where it was found: the one that TESKUIO names, else a
rem teskuio.exe next to these scripts, else the one of the release zip (the
rem folder above this one), else teskuio.exe on PATH. Fails, saying so,
rem when there is none.
if defined TESKUIO goto named
if exist "%~dp0teskuio.exe" goto beside
if exist "%~dp0..\teskuio.exe" goto above
for %%p in (teskuio.exe) do set "TESKUIO=%%~$PATH:p"
if defined TESKUIO goto on_path
echo teskuio.exe not found: put it in the folder above this one, on PATH, or name it in TESKUIO 1>&2
exit /b 1
:named
set "TESKUIO_HOW=named by TESKUIO"
exit /b 0
:beside
set "TESKUIO=%~dp0teskuio.exe"
set "TESKUIO_HOW=next to this script"
exit /b 0
:above
for %%f in ("%~dp0..\teskuio.exe") do set "TESKUIO=%%~ff"
set "TESKUIO_HOW=in the folder above this script"
exit /b 0
:on_path
set "TESKUIO_HOW=on PATH"
exit /b 0
