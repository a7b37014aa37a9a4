@echo off
rem Give back the space of deleted objects, on Windows. DELETE only marks an
rem object deleted: its data stays on the card. --reclaim moves the live
rem objects up over that space, drops the deleted records and raises the
rem free pointer:
rem
rem   examples\reclaim-space.cmd card.img        (or \\.\PhysicalDrive2)
rem
rem It first shows what would move (-n writes nothing), then moves, then
rem lists the card. Every write is safe: a reclaim cut short leaves every
rem object whole and listed once, or a card that every run refuses until
rem the next --reclaim finishes the move.
rem It runs from any folder. The program is the one that TESKUIO names, else
rem a teskuio.exe next to this script, else the one of the release zip (the
rem folder above this one), else teskuio.exe on PATH; the first line says
rem which.
setlocal
if not "%~1"=="" goto card_named
echo usage: reclaim-space.cmd ^<card device or image^> 1>&2
exit /b 1
:card_named
call "%~dp0find-teskuio.cmd"
if errorlevel 1 exit /b 1
echo Using %TESKUIO% (%TESKUIO_HOW%)
rem 1. The plan: each object that moves, and the space gained.
"%TESKUIO%" "-d%~1" --reclaim -n
if errorlevel 1 exit /b 1
rem 2. The moves; then the card as it stands, with its free space.
"%TESKUIO%" "-d%~1" --reclaim
if errorlevel 1 exit /b 1
"%TESKUIO%" "-d%~1" -L
if errorlevel 1 exit /b 1
