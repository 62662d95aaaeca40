! Baseline for the gridxsf benchmark: reads bench.grid the straightforward way
! (one record at a time into a buffer, then point by point into the grid) and
! writes the XSF data lines of the grid with periodic closure, six F12.6
! fields per line, to baseline.data.
program baseline
  implicit none
  integer :: n1, n2, n3, nnode, nstates, nr, k, m, g, i1, i2, i3, k1, k2, k3
  real(8) :: AL(3, 3)
  real(8), allocatable :: VR(:, :, :), VR_TMP(:)

  open(10, file='bench.grid', form='unformatted', access='sequential', status='old', action='read')
  read(10) n1, n2, n3, nnode, nstates
  read(10) AL
  nr = n1 * n2 * n3 / nnode
  allocate(VR_TMP(nr), VR(n1, n2, n3))
  do k = 1, nnode
    read(10) VR_TMP
    do m = 1, nr
      g = (k - 1) * nr + m - 1
      i1 = g / (n2 * n3) + 1
      i2 = mod(g, n2 * n3) / n3 + 1
      i3 = mod(g, n3) + 1
      VR(i1, i2, i3) = VR_TMP(m)
    end do
  end do
  close(10)

  open(11, file='baseline.data')
  write(11, '(6F12.6)') (((VR(mod(k1 - 1, n1) + 1, mod(k2 - 1, n2) + 1, mod(k3 - 1, n3) + 1), &
       k1 = 1, n1 + 1), k2 = 1, n2 + 1), k3 = 1, n3 + 1)
  close(11)
end program
