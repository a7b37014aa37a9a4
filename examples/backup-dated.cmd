@echo off
rem Back up the whole card, on Windows, into a new folder named by the date
rem and time, such as cardsave-20261214-093000, in the current folder:
rem
rem   examples\backup-dated.cmd card.img        (or \\.\PhysicalDrive2)
rem
rem The folder holds one data file per object and the script "script" that
rem puts them all back; restore from inside it, onto the card emptied first
rem (-f) or a new card or card image (-X makes up a header for its size):
rem
rem   cd cardsave-20261214-093000
rem   teskuio -d..\card.img -X -f script
rem
rem The program is found as reclaim-space.cmd finds it.
setlocal
if not "%~1"=="" goto card_named
echo usage: backup-dated.cmd ^<card device or image^> 1>&2
exit /b 1
:card_named
call "%~dp0find-teskuio.cmd"
if errorlevel 1 exit /b 1
echo Using %TESKUIO% (%TESKUIO_HOW%)
rem The date from PowerShell, the same on every Windows whatever its
rem language; without PowerShell, the DATE and TIME variables (written as the
rem region's settings say), their separators made dashes.
set stamp=
for /f %%d in ('powershell -NoProfile -Command "Get-Date -Format yyyyMMdd-HHmmss" 2^>nul') do set stamp=%%d
if not "%stamp%"=="" goto dated
set "stamp=%DATE%-%TIME%"
set "stamp=%stamp:/=-%"
set "stamp=%stamp::=-%"
set "stamp=%stamp:.=-%"
set "stamp=%stamp:,=-%"
set "stamp=%stamp: =-%"
:dated
"%TESKUIO%" "-d%~1" -c "BACKUP cardsave-%stamp%"
if errorlevel 1 exit /b 1
echo The backup is in cardsave-%stamp%
